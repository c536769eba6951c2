#pragma once

#include <optional>

#include "http/client/client.hpp"
#include "http/sse.hpp"
#include "llm/chat_model.hpp"

namespace brisel::llm {

// A streamed reply in progress: the open response body and the events parsed from it.
struct ChatStream::State {
  State(http::ResponseStream b, std::shared_ptr<const std::vector<std::string>> s)
      : body(std::move(b)), secrets(std::move(s)) {}

  http::ResponseStream body;
  // Hidden in the errors the stream passes on; null when there are none.
  std::shared_ptr<const std::vector<std::string>> secrets;
  http::sse::Parser events;
  std::optional<Result<Fragment>> readAhead;  // what ReadAhead got, until Recv delivers it
  bool bodyEnded = false;
  bool finished = false;  // the end or an error was delivered
  bool closed = false;
};

}  // namespace brisel::llm
