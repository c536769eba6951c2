/*
 * Runs HTTP exchanges for tests in two ways. fetch performs one blocking libcurl request and
 * gathers status, headers and body in a Reply, whose lookups ignore the case of header names.
 * RawConnection sends bytes exactly as given and keeps received bytes that no reader has handed
 * out yet in one buffer. Its readers take from the front of that buffer, so they can be mixed and
 * successive replies can be read one by one from the same connection.
 */
#pragma once

// Independent clients for the server tests: libcurl for ordinary exchanges, a raw socket for
// malformed input, pipelining and early hang-ups.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brisel::testing {

struct Reply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Values come in the order of arrival, so a header sent twice gives two entries; header()
  // returns the first of them.
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
      if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
        values.push_back(value);
      }
    }
    return values;
  }
  std::optional<std::string> header(std::string_view name) const {
    auto values = all(name);
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

struct FetchOptions {
  std::string method = "GET";
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

inline Reply fetch(const std::string& url, const FetchOptions& options = {}) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : options.headers) list = curl_slist_append(list, h.c_str());
  // A name with nothing after the colon removes that header from libcurl's defaults. Otherwise
  // libcurl may announce a larger body with "Expect: 100-continue" and wait before sending it.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // The asterisk matches every host, so proxy settings in the environment cannot divert the
  // request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (options.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body->data());
    // The explicit size lets a body contain zero bytes. libcurl does not copy POSTFIELDS, so
    // options.body has to stay alive until the transfer is over.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body->size()));
  }
  // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning fewer bytes than were offered would abort the transfer.
  auto onBody = +[](char* data, size_t size, size_t count, void* out) -> size_t {
    static_cast<Reply*>(out)->body.append(data, size * count);
    return size * count;
  };
  // Called once per header line. The status line and the closing blank line hold no colon and are
  // skipped; " text/plain\r\n" after the colon is stored as "text/plain".
  auto onHeader = +[](char* data, size_t size, size_t count, void* out) -> size_t {
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      static_cast<Reply*>(out)->headers.emplace_back(line.substr(0, colon), value);
    }
    return size * count;
  };
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  CURLcode rc = curl_easy_perform(curl);
  // A failed transfer marks the test as failed but does not leave the function, so the handle and
  // list are still freed. Without any response the status is 0.
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc) << " for " << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

// A plain TCP connection to 127.0.0.1 with blocking reads.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view data) {
    // The kernel may accept only part of the data, so the rest is offered again. MSG_NOSIGNAL
    // makes a closed peer a false result instead of a SIGPIPE that ends the process.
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
    // 16 is the length of "Content-Length: ", and stoul stops at the carriage return. The header
    // name is matched in exactly this case.
    if (at != std::string::npos) length = std::stoul(head.substr(at + 16));
    // Part of the body may already have come with the head. Bytes past the length stay buffered
    // for the next response; if the connection ends early, the body is short.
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
    // Marks the descriptor as gone, so the destructor after an explicit close does not close a
    // number the system may have given out again.
    fd_ = -1;
  }

 private:
  bool fill() {
    char chunk[16384];
    auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Zero is the peer's orderly end and a negative value an error; the readers treat both as the
    // end.
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string pending_;
};

}  // namespace brisel::testing
