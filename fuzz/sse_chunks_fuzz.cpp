// A provider's streamed reply from the input: the first byte picks the body's framing (chunked or
// not) and how many bytes arrive at a time; the rest goes through the chunk decoder, the event
// parser and the reading of each event as a model's chunk, as a streamed call reads them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/client/body_framing.hpp"
#include "http/sse.hpp"
#include "llm/wire.hpp"

namespace {

void readEvents(brisel::http::sse::Parser& events) {
  while (const auto* event = events.next()) (void)brisel::llm::wire::decodeEvent(*event);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool chunked = data[0] & 1;
  const std::size_t step = 1 + (data[0] >> 1);
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto framing = chunked ? brisel::http::BodyFraming::chunked()
                         : brisel::http::BodyFraming::untilClose();
  brisel::http::sse::Parser events;
  std::string pending;
  for (std::size_t at = 0; at < input.size() && !framing.done();) {
    pending.append(input.substr(at, step));
    at += step;
    for (;;) {
      boost::system::error_code ec;
      const auto taken = framing.take(pending, ec);
      if (ec) return 0;
      if (!taken.data.empty()) {
        events.feed(taken.data);
        readEvents(events);
      }
      pending.erase(0, taken.used);
      if (taken.used == 0 || framing.done()) break;
    }
  }
  boost::system::error_code ec;
  framing.atClose(ec);
  if (const auto* last = events.finish()) (void)brisel::llm::wire::decodeEvent(*last);
  return 0;
}
