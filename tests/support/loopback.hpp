#pragma once

// Plain TCP on 127.0.0.1: connections for malformed input, pipelining and early hang-ups, and
// ports that are free or held by another listener.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace brisel::testing {

inline sockaddr_in loopbackAddress(int port = 0) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket connected to 127.0.0.1:<port>, or -1. `receiveBuffer` > 0 shrinks its receive window.
inline int connectLoopback(int port, int receiveBuffer = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receiveBuffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  auto address = loopbackAddress(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connected socket to 127.0.0.1:<port> that has sent `request`, or -1.
inline int openRequest(int port, const std::string& request, int receiveBuffer = 0) {
  int fd = connectLoopback(port, receiveBuffer);
  if (fd >= 0) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// A socket bound to a port of 127.0.0.1 the kernel chose; `port` receives the number.
inline int bindLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  auto address = loopbackAddress();
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// A port that was free a moment ago (the kernel hands out another one next time).
inline int freePort() {
  int port = 0;
  ::close(bindLoopback(port));
  return port;
}

// Another program's listener on 127.0.0.1 at a free port, for as long as the object lives.
class HeldPort {
 public:
  HeldPort() : fd_(bindLoopback(port_)) { ::listen(fd_, 1); }
  ~HeldPort() { ::close(fd_); }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  int port() const { return port_; }

 private:
  int port_ = 0;
  int fd_;
};

// A plain TCP connection to 127.0.0.1 with blocking reads.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(connectLoopback(port)) {
    EXPECT_GE(fd_, 0) << "cannot connect to port " << port;
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Reads that wait longer than `limit` end as if the connection had ended: a test of something
  // that must arrive fails instead of hanging.
  void limitReads(std::chrono::milliseconds limit) {
    timeval tv{static_cast<time_t>(limit.count() / 1000),
               static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  bool send(std::string_view data) {
    while (!data.empty()) {
      auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `marker` has arrived (returns everything up to and including it) or the
  // connection ends (returns what came).
  std::string readUntil(std::string_view marker) {
    for (;;) {
      if (auto at = pending_.find(marker); at != std::string::npos) {
        auto out = pending_.substr(0, at + marker.size());
        pending_.erase(0, at + marker.size());
        return out;
      }
      if (!fill()) return std::exchange(pending_, {});
    }
  }

  // Reads one response with a Content-Length body (or none).
  std::string readResponse() {
    auto head = readUntil("\r\n\r\n");
    std::size_t length = 0;
    auto at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    while (pending_.size() < length && fill()) {
    }
    auto body = pending_.substr(0, length);
    pending_.erase(0, length);
    return head + body;
  }

  std::string readToEnd() {
    while (fill()) {
    }
    return std::exchange(pending_, {});
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  bool fill() {
    char chunk[16384];
    auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string pending_;
};

}  // namespace brisel::testing
