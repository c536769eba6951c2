// The read-only catalogue endpoints; they use no service.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "server/handlers/llm_routes.hpp"
#include "server/handlers/texts.hpp"
#include "http/server/reply.hpp"
#include "services/catalogue.hpp"
#include "services/texts.hpp"

namespace brisel::handlers {

namespace {

// Takes the message by value so that it can be moved into the JSON object.
void replyBadRequest(http::ServerResponse& response, std::string message) {
  http::replyJSON(response, 400, boost::json::object{{texts::kErrorKey, std::move(message)}});
}

}  // namespace

// Entries keep the iteration order of the catalogue. The array exists before the loop, so an empty
// catalogue yields [] rather than null.
boost::asio::awaitable<void> DisciplineList(http::ServerExchange& exchange) {
  boost::json::array list;
  for (const auto& [code, subject] : services::subjectCatalogue()) {
    list.push_back(services::toJson(services::DisciplineInfo{subject.Code, subject.Name}));
  }
  http::replyJSON(exchange.response(), 200, list);
  // Nothing is awaited, so this statement is what makes the function a coroutine; without it, no
  // awaitable would be returned.
  co_return;
}

// An empty discipline and an unknown one both get 400, with different messages. The early
// co_return statements already make this a coroutine, so it may simply run off its end.
boost::asio::awaitable<void> TopicTypeList(http::ServerExchange& exchange) {
  auto discipline = exchange.request().query("discipline");
  if (discipline.empty()) {
    replyBadRequest(exchange.response(), std::string(services::texts::kMissingDiscipline));
    co_return;
  }
  // The result is null for an unknown subject and must be checked before TopicTypes is read.
  const auto* subject = services::findSubject(discipline);
  if (!subject) {
    replyBadRequest(exchange.response(),
                    fmt::format(services::texts::kUnsupportedSubject, discipline));
    co_return;
  }
  boost::json::array types;
  for (const auto& type : subject->TopicTypes) types.emplace_back(type);
  http::replyJSON(exchange.response(), 200, types);
}

boost::asio::awaitable<void> OCRTypeList(http::ServerExchange& exchange) {
  boost::json::array list;
  for (const auto& info : services::ocrTypes()) list.push_back(services::toJson(info));
  http::replyJSON(exchange.response(), 200, list);
  co_return;
}

}  // namespace brisel::handlers
