/*
 * Sends the caller's text to the chat model under fixed instructions and returns the trimmed
 * reply. The instructions are rendered anew for each request, and if that fails the model is not
 * called. Rendering and the call each put their own prefix before the cause of a failure.
 */
#include "services/rewrite_service.hpp"

#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "core/utf8.hpp"
#include "llm/chat_model.hpp"
#include "logger/diagnostic.hpp"
#include "prompts/template_set.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"

namespace brisel::services {

boost::json::value toJson(const RewriteResponse& response) {
  return boost::json::object{{"text", response.text}};
}

// `templates` is kept as a reference, while the model pointer and the choice are moved into the
// service.
RewriteService::RewriteService(std::shared_ptr<llm::ChatModel> chatModel, llm::ModelChoice choice,
                               const prompts::TemplateSet& templates)
    : chatModel(std::move(chatModel)), choice(std::move(choice)), templates(templates) {}

boost::asio::awaitable<Result<RewriteResponse>> RewriteService::Rewrite(
    ContextPtr ctx, RewriteRequest request) const {
  auto instructions = templates.Render(texts::kRewriteTemplate, nullptr);
  if (!instructions) co_return fail(Error::wrap(texts::kRewriteRenderFailed, instructions.error()));

  std::vector<llm::Message> messages;
  messages.push_back(SystemMessage(*instructions));
  // Follows the system message, and leaves request.text moved from, so later steps must not read
  // it.
  messages.push_back(llm::Message::User(std::move(request.text)));

  LogLLMCall(texts::kRewriteRefType, choice.kind, choice.model);
  // Asks for thinking off whatever choice.thinking says; the solve calls pass on the configured
  // value instead.
  auto option = llm::ThinkingOption(choice.kind, llm::thinking::off);
  auto reply = co_await chatModel->Generate(std::move(ctx), std::move(messages), std::move(option));
  if (!reply) co_return fail(Error::wrap(texts::kRewriteFailed, reply.error()));

  // A reply of nothing but white space becomes an empty text and still counts as success.
  std::string text(utf8::trimSpace(reply->content));
  diag::info(texts::kRewriteDone);
  co_return RewriteResponse{std::move(text)};
}

}  // namespace brisel::services
