/*
 * Sends one HTTP request at a time for tests and gathers what comes back into a plain value. Each
 * exchange uses a curl handle of its own, so no connection or cookie carries over to the next.
 * While curl runs, the two callbacks in `detail` fill the Reply; the status and the parsed JSON
 * are added once the transfer is over. Redirects are not followed, so a test sees the 3xx answer
 * itself.
 */
#pragma once

// An HTTP client independent of the program's own: libcurl, to 127.0.0.1 only, without a proxy.
// Suites that include this link CURL::libcurl.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/json.hpp"

namespace brisel::testing {

struct Reply {
  long status = 0;  // 0: no answer came
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  boost::json::value json;  // the body parsed, null when it is not JSON
  std::string error;        // why no answer came

  // Values of every header with this name, in order of arrival, so repeated ones such as
  // Set-Cookie stay separate. Case is ignored, and names of different length never match because
  // std::equal gets both ends.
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
  std::optional<std::string> body{};
};

namespace detail {

// May run several times per body, so it appends. Returning fewer bytes than were given would make
// curl abort the transfer.
inline size_t onBody(char* data, size_t size, size_t count, void* out) {
  static_cast<Reply*>(out)->body.append(data, size * count);
  return size * count;
}

// Gets one header line per call. "Content-Type: text/plain\r\n" is stored as "Content-Type" and
// "text/plain"; the status line and the closing blank line have no colon and are skipped.
inline size_t onHeader(char* data, size_t size, size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    static_cast<Reply*>(out)->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

}  // namespace detail

// One exchange; a connection that fails leaves status 0 and says why in `error`.
inline Reply tryFetch(const std::string& url, const FetchOptions& options = {}) {
  Reply reply;
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& h : options.headers) list = curl_slist_append(list, h.c_str());
  // An empty "Expect:" stops curl from adding "Expect: 100-continue" to larger bodies and waiting
  // for an interim answer.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, options.method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (options.body) {
    // Curl keeps only this pointer, so `options.body` must outlive the transfer. The explicit size
    // lets a body contain NUL bytes. CURLOPT_CUSTOMREQUEST still decides the method sent.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(options.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, detail::onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, detail::onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_OK) {
    // Curl writes a long here, hence the type of `status`. A 404 or 500 also arrives as CURLE_OK.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  } else {
    reply.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (auto parsed = jsonParse(reply.body)) reply.json = std::move(*parsed);
  return reply;
}

// One exchange that must be answered.
inline Reply fetch(const std::string& url, const FetchOptions& options = {}) {
  auto reply = tryFetch(url, options);
  // A non-fatal check: the caller still gets the Reply, with status 0, and carries on.
  EXPECT_EQ(reply.error, "") << "for " << url;
  return reply;
}

}  // namespace brisel::testing
