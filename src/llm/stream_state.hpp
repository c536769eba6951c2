#pragma once

#include <optional>

#include "http/client/client.hpp"
#include "http/sse.hpp"
#include "llm/chat_model.hpp"

namespace brisel::llm {

// A streamed reply in progress: the open response body and the events parsed from it.
struct ChatStream::State {
  State(http::ResponseStream b, std::shared_ptr<const std::vector<std::string>> s,
        std::optional<Error> f)
      : body(std::move(b)), secrets(std::move(s)), fault(std::move(f)) {}

  http::ResponseStream body;
  // Hidden in the errors the stream passes on; null when there are none.
  std::shared_ptr<const std::vector<std::string>> secrets;
  // Why the reply cannot be read as events at all; the first Recv reports it.
  std::optional<Error> fault;
  http::sse::Parser events;
  std::optional<Result<Fragment>> readAhead;  // what ReadAhead got, until Recv delivers it
  bool sawData = false;    // a data event other than [DONE] arrived
  bool sawChoice = false;  // one of them carried a choice
  bool bodyEnded = false;
  bool finished = false;  // the end or an error was delivered
  bool closed = false;
};

}  // namespace brisel::llm
