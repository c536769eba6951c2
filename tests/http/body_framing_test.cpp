#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "http/client/body_framing.hpp"

namespace brisel::http {
namespace {

struct Outcome {
  std::string body;
  bool done = false;
  std::string error;
  std::string leftover;  // bytes after the body, not taken; left out after a fault

  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{body=\"" << o.body << "\" done=" << o.done << " error=\"" << o.error
      << "\" leftover=\"" << o.leftover << "\"}";
}

// Feeds `wire` as reads of `readSize` bytes into a buffer the framing takes from, the way the
// client does; then the peer closes when `closes`.
Outcome run(BodyFraming framing, std::string_view wire, std::size_t readSize, bool closes) {
  Outcome out;
  std::string buffered;
  std::size_t fed = 0;
  boost::system::error_code ec;
  while (!framing.done()) {
    const auto step = framing.take(buffered, ec);
    out.body += step.data;
    buffered.erase(0, step.used);
    if (ec) break;
    if (!step.data.empty() || framing.done()) continue;
    if (fed == wire.size()) {
      if (closes) framing.atClose(ec);
      break;
    }
    buffered += wire.substr(fed, readSize);
    fed = std::min(wire.size(), fed + readSize);
  }
  out.done = framing.done();
  out.error = ec ? ec.message() : "";
  out.leftover = buffered + std::string(wire.substr(fed));
  return out;
}

struct Case {
  const char* name;
  BodyFraming framing;
  std::string wire;
  bool closes;
  Outcome expected;
};

// Every case read whole and in every smaller read size: a size line, a chunk's CR LF or the
// trailer split between reads must not change what comes out.
TEST(BodyFraming, FindsTheBodyWhereverReadsSplitIt) {
  const std::string longLine(5000, '1');
  const std::vector<Case> cases = {
      {"chunks", BodyFraming::chunked(), "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", false,
       {"abcde", true, "", ""}},
      {"hex sizes and extensions", BodyFraming::chunked(),
       "A;name=value\r\n0123456789\r\n1 ; x\r\n!\r\n0\r\n\r\n", false,
       {"0123456789!", true, "", ""}},
      {"trailer fields", BodyFraming::chunked(), "1\r\na\r\n0\r\nX-Sum: 1\r\nX-B: 2\r\n\r\nnext",
       false, {"a", true, "", "next"}},
      {"events as they stream", BodyFraming::chunked(),
       "f\r\ndata: {\"a\":1}\n\n\r\n6\r\ndata: \r\n", false, {"data: {\"a\":1}\n\ndata: ", false, "", ""}},
      {"chunked body cut by the peer", BodyFraming::chunked(), "5\r\nabc", true,
       {"abc", false, "partial message", ""}},
      {"size that is not hex", BodyFraming::chunked(), "zz\r\nab\r\n", false,
       {"", false, "bad chunk", ""}},
      {"no size at all", BodyFraming::chunked(), "\r\n", false, {"", false, "bad chunk", ""}},
      {"junk after the size", BodyFraming::chunked(), "3 x\r\nabc\r\n", false,
       {"", false, "bad chunk", ""}},
      {"size line without CR", BodyFraming::chunked(), "3\nabc\r\n", false,
       {"", false, "bad chunk", ""}},
      {"data without its CR LF", BodyFraming::chunked(), "3\r\nabcXY3\r\ndef\r\n0\r\n\r\n", false,
       {"abc", false, "bad chunk", ""}},
      {"size beyond 64 bits", BodyFraming::chunked(), "10000000000000000\r\n", false,
       {"", false, "bad chunk", ""}},
      {"size line without end", BodyFraming::chunked(), longLine, false,
       {"", false, "bad chunk", ""}},
      {"length", BodyFraming::withLength(5), "hello world", false, {"hello", true, "", " world"}},
      {"length cut by the peer", BodyFraming::withLength(5), "hel", true,
       {"hel", false, "partial message", ""}},
      {"zero length", BodyFraming::withLength(0), "x", false, {"", true, "", "x"}},
      {"until close", BodyFraming::untilClose(), "all of it", true, {"all of it", true, "", ""}},
      {"no body", BodyFraming(), "x", false, {"", true, "", "x"}},
  };
  for (const auto& c : cases) {
    for (std::size_t readSize = 1; readSize <= std::max<std::size_t>(c.wire.size(), 1); ++readSize) {
      auto got = run(c.framing, c.wire, readSize, c.closes);
      // What follows a fault depends on how much had been read when it was found.
      if (!got.error.empty()) got.leftover.clear();
      ASSERT_EQ(got, c.expected) << c.name << ", reads of " << readSize;
    }
  }
}

}  // namespace
}  // namespace brisel::http
