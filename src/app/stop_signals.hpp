#pragma once

namespace brisel::app {

// Turns SIGINT and SIGTERM into a readable byte on the returned descriptor (a self-pipe), so the
// main thread or the window's main loop can end the process cleanly. Call once, early.
int installStopSignals();

// Blocks until a stop signal has arrived.
void waitForStopSignal(int fd);

}  // namespace brisel::app
