#pragma once

#include "logger/events_logger.hpp"

namespace brisel::app {

// Sends every record taken from the access-log queue as an `access_log` event to `sink`, in the
// order the requests finished. The first call starts the forwarding thread, the queue's only
// consumer, which lives as long as the process; later calls only replace the sink. A record
// taken while no sink is set is lost, like an event nobody listens to.
void startAccessLogForwarder(EventSink sink);

// Detaches the sink (the controller going away); the thread keeps draining the queue.
void stopAccessLogForwarder();

}  // namespace brisel::app
