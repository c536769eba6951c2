#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/gate.hpp"
#include "llm/chat_model.hpp"
#include "llm/provider_types.hpp"
#include "services/catalogue.hpp"
#include "services/stream.hpp"

namespace brisel {
class EventsLogger;
class JsonBinder;
}  // namespace brisel
namespace brisel::http {
class Client;
}
namespace brisel::prompts {
class TemplateSet;
}

namespace brisel::services {

// Body of both run endpoints. Optional fields tell absent (or null) from present and empty.
struct SolveRequest {
  static constexpr std::string_view kRecord = "SolveRequest";

  std::optional<std::string> discipline{};  // subject code, e.g. "shuxue"
  std::string topic{};
  std::optional<std::string> topic_type{};  // e.g. "计算题"; not checked against the subject
  std::optional<std::string> image_url{};   // web address, data URL or bare base64
  std::optional<std::string> answer{};
  std::optional<std::string> analysis{};
  std::optional<std::string> image_data{};  // same forms as image_url; wins when present
  std::string school_level{};               // empty: "小学"
  std::string site{};                       // template variant; empty: "bd"
};
void bindJson(JsonBinder& binder, SolveRequest& request);

// Reply of the one-shot run endpoint. No path sets retry_after; it is left out when absent.
struct SolveResponse {
  std::string topic;
  std::optional<std::int64_t> retry_after;
};
boost::json::value toJson(const SolveResponse& response);

// A request made ready for the model.
struct solveContext {
  std::string systemPrompt;
  std::string userPrompt;
  bool useVision = false;  // image_data or image_url present, whatever its value
  std::string imageData;   // image_data when present (even empty), else image_url, else ""
  std::string modelName;
  std::string discipline;
  std::string item;

  // Whether the user message carries the image: only a non-empty one is sent.
  bool sendsImage() const { return useVision && !imageData.empty(); }
};

// Checks the request, fills its defaults, and renders the system and user templates of `item`
// from `templates`: what a run sends (the model name aside), and what the prompt preview shows.
// Takes the image out of the request: an image is most of a request's size.
Result<solveContext> prepareSolve(const prompts::TemplateSet& templates, std::string_view item,
                                  SolveRequest& request);
// The worked example for the question type; "" (with a WARN record) when it fails to render.
std::string renderExpCon(const prompts::TemplateSet& templates, const SubjectConfig& row,
                         std::string_view topicType, const SolveRequest& request,
                         std::string_view item);

// Renders a subject's templates for one operation, sends them with the question's image to the
// main chat model and hands back its text, whole or as it is produced. Holds values fixed at
// construction and the gate of streamed calls being opened; shared by concurrent requests. The templates, the application
// logger and the client (for image downloads) must outlive it.
class LLMSolveService {
 public:
  LLMSolveService(std::shared_ptr<llm::ChatModel> chatModel, llm::ModelChoice choice,
                  const prompts::TemplateSet& templates, EventsLogger& logger,
                  http::Client& client);

  boost::asio::awaitable<Result<SolveResponse>> Solve(ContextPtr ctx, std::string item,
                                                      SolveRequest request) const;
  // Content fragments go to `onContent`, reasoning fragments (when `onReasoning` is set) to
  // `onReasoning`, each exactly as received, reasoning first within one chunk.
  boost::asio::awaitable<Status> SolveStream(ContextPtr ctx, std::string item,
                                             SolveRequest request, StreamCallback onContent,
                                             StreamCallback onReasoning) const;

  // prepareSolve and renderExpCon above, with this service's templates and model.
  Result<solveContext> prepareSolve(std::string_view item, SolveRequest& request) const;
  std::string renderExpCon(const SubjectConfig& row, std::string_view topicType,
                           const SolveRequest& request, std::string_view item) const;
  // [stamped system message, user message]: with the image when there is a non-empty one. Both
  // calls send what this builds.
  boost::asio::awaitable<Result<std::vector<llm::Message>>> buildMessages(ContextPtr ctx,
                                                                          solveContext sc) const;

 private:
  // The one-shot call: the messages, then the model's whole reply.
  boost::asio::awaitable<Result<llm::Reply>> generate(ContextPtr ctx, solveContext sc) const;
  // The streamed call up to its opened stream, in a frame of its own: the prompts, the messages
  // and everything that made them are gone before the first fragment is awaited.
  boost::asio::awaitable<Result<llm::ChatStream>> openStream(ContextPtr ctx, std::string item,
                                                             SolveRequest request) const;
  // The opened stream's fragments handed on, in a frame that holds little else while it waits.
  boost::asio::awaitable<Status> relay(boost::asio::awaitable<Result<llm::ChatStream>> opening,
                                       StreamCallback onContent, StreamCallback onReasoning) const;

  std::shared_ptr<llm::ChatModel> chatModel;
  llm::ModelChoice choice;
  const prompts::TemplateSet& templates;
  EventsLogger& logger;
  http::Client& client;
  // Streamed calls being opened at once; the others wait their turn before rendering anything.
  mutable Gate opening;
};

}  // namespace brisel::services
