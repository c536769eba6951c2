#pragma once

#include <optional>

#include "http/client/client.hpp"
#include "http/sse.hpp"
#include "llm/chat_model.hpp"

namespace brisel::llm {

// A streamed reply in progress: the open response body and the events parsed from it.
struct ChatStream::State {
  State(http::ResponseStream b, std::optional<Error> f) : body(std::move(b)), fault(std::move(f)) {}

  http::ResponseStream body;
  // Why the reply cannot be read as events at all; the first Recv reports it.
  std::optional<Error> fault;
  http::sse::Parser events;
  bool sawData = false;  // a data event other than [DONE] arrived
  bool bodyEnded = false;
  bool finished = false;  // the end or an error was delivered
  bool closed = false;
};

}  // namespace brisel::llm
