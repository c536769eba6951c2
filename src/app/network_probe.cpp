/*
 * Answers whether a URL responds, which IPv4 address the machine has and whether a port can be
 * listened on. The HTTP probe blocks its caller while the request runs on the engine, so it must
 * not be called from an engine thread. The other probes make system calls directly and share no
 * state. Each answer holds only for its moment: a port found free can be taken before the caller
 * opens it.
 */
#include "app/network_probe.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

#include "app/engine_call.hpp"
#include "app/texts.hpp"
#include "http/client/client.hpp"
#include "server/texts.hpp"

namespace brisel::app {

namespace {

constexpr auto kProbeLimit = std::chrono::seconds(2);

// The IPv4 address an interface address carries, also in IPv4-mapped IPv6 form.
std::optional<in_addr> ipv4Of(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
  }
  if (address->sa_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      in_addr v4{};
      std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
      return v4;
    }
  }
  return std::nullopt;
}

bool isLoopback(in_addr v4) { return (ntohl(v4.s_addr) >> 24) == 127; }

}  // namespace

bool checkHTTPReachable(Engine& engine, http::Client& client, const ContextPtr& parent,
                        const std::string& url) {
  auto ctx = Context::withTimeout(parent, kProbeLimit);
  http::ClientRequest request;
  request.url = url;
  request.headers.push_back(
      {std::string(server::texts::kProbeHeader), std::string(server::texts::kProbeValue)});
  http::ExchangeOptions options;
  options.timeLimit = kProbeLimit;
  bool reachable = false;
  try {
    auto response = runOnEngine(engine, client.open(ctx, request, options));
    if (response) {
      reachable = response->status() < 400;
      response->close();
    }
  } catch (const std::exception&) {
    // The exception comes out of the future's get() on this thread; to the caller it is the same
    // as no response.
    reachable = false;
  }
  ctx->cancel();
  return reachable;
}

std::string getLocalIPv4() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string(texts::kLoopbackIPv4);
  std::string found(texts::kLoopbackIPv4);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // The system may list an interface without an address, and ipv4Of reads through the pointer.
    if (!entry->ifa_addr || !entry->ifa_netmask) continue;
    auto v4 = ipv4Of(entry->ifa_addr);
    if (!v4 || isLoopback(*v4)) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &*v4, text, sizeof text)) {
      found = text;
      // Leaves the loop instead of returning, so that the list is still freed below.
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

bool canListen(int port) { return listenFailure(port) == 0; }

int listenFailure(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // As a server's listener would be opened, so a port in TIME_WAIT still counts as free.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port must lie in 0 to 65535, since the cast wraps: 65616 would test port 80. With 0 the
  // system picks a free port.
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 1) == 0;
  // errno belongs to the first step that failed, as listen is not tried after a failed bind. It is
  // read before close, which may change it.
  int failure = ok ? 0 : errno;
  ::close(fd);
  return failure;
}

}  // namespace brisel::app
