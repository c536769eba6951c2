/*
 * Wires the language-model services to the HTTP routes of their group. One step picks the
 * provider's settings from the configuration, the next builds the services around the shared chat
 * models and those settings, and the last binds the services to their paths. A request then passes
 * from the router through an adapter that decodes the body, into the service call, and back
 * through the adapter as a single JSON reply or an event stream. The services must exist before
 * the routes are added, because each route copies its service pointer at that moment.
 */
#include "server/handlers/llm_handler.hpp"

#include "server/handlers/replies.hpp"


namespace brisel::handlers {

ProviderSettings chooseProvider(const config::AppConfig& config) {
  ProviderSettings settings;
  if (const auto* provider = config.GetDefaultProvider()) {
    settings.type = provider->type;
    settings.model = provider->model;
    settings.thinkingMode = provider->thinking_mode;
  }
  return settings;
}

std::shared_ptr<LLMHandler> NewLLMHandler(std::shared_ptr<llm::ChatModel> chatModel,
                                          std::shared_ptr<llm::ChatModel> ocrChatModel,
                                          std::shared_ptr<const config::AppConfig> config) {
  auto handler = std::make_shared<LLMHandler>();
  handler->chatModel = std::move(chatModel);
  handler->ocrChatModel = std::move(ocrChatModel);
  handler->config = std::move(config);
  // Without a configuration the provider keeps its defaults, so the services below are still
  // built, with type "ark" and an empty model.
  if (handler->config) handler->provider = chooseProvider(*handler->config);
  const auto& p = handler->provider;
  handler->solveService = std::make_shared<services::LLMSolveService>(
      handler->chatModel, p.model, p.type, p.thinkingMode);
  handler->ocrService =
      std::make_shared<services::OCRService>(handler->ocrChatModel, p.model, p.type);
  handler->reviewService = std::make_shared<services::ContentReviewService>(
      handler->chatModel, p.model, p.type, p.thinkingMode);
  handler->rewriteService =
      std::make_shared<services::RewriteService>(handler->chatModel, p.model, p.type);
  // Built after the OCR service because it takes that pointer; earlier, the field would still be
  // null. Pairing and the /ocr route thus share one OCR service.
  handler->pairService = std::make_shared<services::TopicAnswerPairService>(
      handler->ocrService, handler->chatModel, p.model, p.type, p.thinkingMode);
  return handler;
}

// The lambdas own copies of the service pointers, so the routes do not depend on the handler
// staying alive, and replacing a field later changes nothing for routes already added.
void LLMHandler::registerRoutes(const http::Router::Group& llm) const {
  llm.GET("/discipline_list", DisciplineList);
  llm.GET("/topic_type_list", TopicTypeList);
  llm.GET("/ocr_type_list", OCRTypeList);
  // The last path segment picks the item: POST /run/abc calls Solve with "abc".
  llm.POST("/run/:item",
           oneShot<services::SolveRequest>(
               [svc = solveService](const ServiceCall& call, services::SolveRequest r) {
                 return svc->Solve(call.ctx, std::string(call.request.param("item")), std::move(r));
               }));
  llm.POST("/run/:item/stream",
           eventStream<services::SolveRequest>(
               [svc = solveService](const ServiceCall& call, services::SolveRequest r,
                                    const StreamCallbacks& on) {
                 return svc->SolveStream(call.ctx, std::string(call.request.param("item")),
                                         std::move(r), on.content, on.reasoning);
               }));
  llm.POST("/ocr", oneShot<services::OCRRequest>(
                       [svc = ocrService](const ServiceCall& call, services::OCRRequest r) {
                         return svc->OCR(call.ctx, std::move(r));
                       }));
  // Only the content callback is handed on, so this stream carries no reasoning events.
  llm.POST("/content_review",
           eventStream<services::ContentReviewRequest>(
               [svc = reviewService](const ServiceCall& call, services::ContentReviewRequest r,
                                     const StreamCallbacks& on) {
                 return svc->ReviewStream(call.ctx, std::move(r), on.content);
               }));
  llm.POST("/rewrite",
           oneShot<services::RewriteRequest>(
               [svc = rewriteService](const ServiceCall& call, services::RewriteRequest r) {
                 return svc->Rewrite(call.ctx, std::move(r));
               }));
  // The pairing reply carries no X-LLM-Success header.
  llm.POST("/topic_answer_pair",
           oneShot<services::TopicAnswerPairRequest>(
               [svc = pairService](const ServiceCall& call, services::TopicAnswerPairRequest r) {
                 return svc->Pair(call.ctx, std::move(r));
               },
               SuccessMark::none));
}

}  // namespace brisel::handlers
