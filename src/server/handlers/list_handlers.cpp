// The read-only catalogue endpoints; they use none of the handler set's state.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "server/handlers/llm_handler.hpp"
#include "server/handlers/texts.hpp"
#include "server/httpd/reply.hpp"
#include "services/catalogue.hpp"
#include "services/texts.hpp"

namespace brisel::handlers {

namespace {

void replyBadRequest(httpd::Response& response, std::string message) {
  httpd::replyJSON(response, 400, boost::json::object{{texts::kErrorKey, std::move(message)}});
}

}  // namespace

boost::asio::awaitable<void> LLMHandler::DisciplineList(httpd::Exchange& exchange) {
  boost::json::array list;
  for (const auto& [code, subject] : services::subjectCatalogue()) {
    list.push_back(services::toJson(services::DisciplineInfo{subject.Code, subject.Name}));
  }
  httpd::replyJSON(exchange.response(), 200, list);
  co_return;
}

boost::asio::awaitable<void> LLMHandler::TopicTypeList(httpd::Exchange& exchange) {
  auto discipline = exchange.request().query("discipline");
  if (discipline.empty()) {
    replyBadRequest(exchange.response(), std::string(services::texts::kMissingDiscipline));
    co_return;
  }
  const auto* subject = services::findSubject(discipline);
  if (!subject) {
    replyBadRequest(exchange.response(),
                    fmt::format(fmt::runtime(services::texts::kUnsupportedSubject), discipline));
    co_return;
  }
  boost::json::array types;
  for (const auto& type : subject->TopicTypes) types.emplace_back(type);
  httpd::replyJSON(exchange.response(), 200, types);
}

boost::asio::awaitable<void> LLMHandler::OCRTypeList(httpd::Exchange& exchange) {
  boost::json::array list;
  for (const auto& info : services::ocrTypes()) list.push_back(services::toJson(info));
  httpd::replyJSON(exchange.response(), 200, list);
  co_return;
}

}  // namespace brisel::handlers
