#pragma once

#include "http/client/client.hpp"
#include "http/sse.hpp"
#include "llm/chat_model.hpp"

namespace brisel::llm {

// A streamed reply in progress: the open response body and the events parsed from it.
struct ChatStream::State {
  explicit State(http::ResponseStream b) : body(std::move(b)) {}

  http::ResponseStream body;
  http::sse::Parser events;
  bool bodyEnded = false;
  bool finished = false;  // the end or an error was delivered
  bool closed = false;
};

}  // namespace brisel::llm
