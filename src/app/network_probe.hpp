#pragma once

#include <string>

#include "core/context.hpp"

namespace brisel {
class Engine;
}
namespace brisel::http {
class Client;
}

namespace brisel::app {

// A GET of `url` through `client` on `engine`, limited to 2 seconds for the whole exchange (and
// to `parent`); true when a response arrived with a status below 400. The body is left unread.
bool checkHTTPReachable(Engine& engine, http::Client& client, const ContextPtr& parent,
                        const std::string& url);

// The first non-loopback IPv4 address of the machine's interfaces, in the order the system lists
// them (IPv4-mapped IPv6 addresses count); "127.0.0.1" when there is none.
std::string getLocalIPv4();

// Whether a TCP listener can be opened on 0.0.0.0:<port>; the listener is closed at once.
bool canListen(int port);
// Why no listener can be opened there right now: the errno of the failed step, or 0.
int listenFailure(int port);

}  // namespace brisel::app
