/*
 * Builds the services of the group and hangs them on its routes, so that the route lambdas keep
 * them alive once the function returns. A request passes from the router through a one-shot or a
 * streaming adapter, which binds the body and forms the reply, into one service method. The list
 * endpoints need no service and are registered directly. Construction order matters at one point:
 * pairing takes the finished OCR service.
 */
#include "server/handlers/llm_routes.hpp"

#include "server/handlers/replies.hpp"
#include "services/content_review_service.hpp"
#include "services/ocr_service.hpp"
#include "services/rewrite_service.hpp"
#include "services/solve_service.hpp"
#include "services/topic_answer_pair_service.hpp"

namespace brisel::handlers {

void registerLLMRoutes(const http::Router::Group& group, std::shared_ptr<llm::ChatModel> chatModel,
                       std::shared_ptr<llm::ChatModel> ocrModel, const llm::ModelChoice& choice,
                       const server::Dependencies& deps, http::Client& images) {
  // The chat model pointer is copied because review, rewriting and pairing need it too. The
  // templates are dereferenced here, so deps.templates must not be null.
  auto solveService = std::make_shared<const services::LLMSolveService>(
      chatModel, choice, *deps.templates, deps.logger, images);
  // No other service takes the OCR model, so its pointer is given away; do not use ocrModel after
  // this statement.
  auto ocrService = std::make_shared<const services::OCRService>(std::move(ocrModel), choice,
                                                                 *deps.templates, images);
  auto reviewService =
      std::make_shared<const services::ContentReviewService>(chatModel, choice, images);
  auto rewriteService =
      std::make_shared<const services::RewriteService>(chatModel, choice, *deps.templates);
  // Takes the same OCR service that the /ocr route uses, not a second one.
  auto pairService =
      std::make_shared<const services::TopicAnswerPairService>(ocrService, chatModel, choice);

  group.GET("/discipline_list", DisciplineList);
  group.GET("/topic_type_list", TopicTypeList);
  group.GET("/ocr_type_list", OCRTypeList);
  // The item comes from the path and the record from the body; the explicit std::string gives the
  // service a copy of its own.
  group.POST("/run/:item",
             oneShot<services::SolveRequest>(
                 [svc = solveService](const ServiceCall& call, services::SolveRequest r) {
                   return svc->Solve(call.ctx, std::string(call.request.param("item")),
                                     std::move(r));
                 }));
  // Streaming routes alone take deps.streamKeepAlive: a one-shot reply has no open stream to keep
  // busy while the model is thinking.
  group.POST("/run/:item/stream",
             eventStream<services::SolveRequest>(
                 [svc = solveService](const ServiceCall& call, services::SolveRequest r,
                                      const StreamCallbacks& on) {
                   return svc->SolveStream(call.ctx, std::string(call.request.param("item")),
                                           std::move(r), on.content, on.reasoning);
                 },
                 deps.streamKeepAlive));
  group.POST("/ocr", oneShot<services::OCRRequest>(
                         [svc = ocrService](const ServiceCall& call, services::OCRRequest r) {
                           return svc->OCR(call.ctx, std::move(r));
                         }));
  group.POST("/content_review",
             eventStream<services::ContentReviewRequest>(
                 [svc = reviewService](const ServiceCall& call, services::ContentReviewRequest r,
                                       const StreamCallbacks& on) {
                   return svc->ReviewStream(call.ctx, std::move(r), on.content);
                 },
                 deps.streamKeepAlive));
  group.POST("/rewrite",
             oneShot<services::RewriteRequest>(
                 [svc = rewriteService](const ServiceCall& call, services::RewriteRequest r) {
                   return svc->Rewrite(call.ctx, std::move(r));
                 }));
  // The pairing reply carries no X-LLM-Success header.
  group.POST("/topic_answer_pair",
             oneShot<services::TopicAnswerPairRequest>(
                 [svc = pairService](const ServiceCall& call, services::TopicAnswerPairRequest r) {
                   return svc->Pair(call.ctx, std::move(r));
                 },
                 SuccessMark::none));
}

}  // namespace brisel::handlers
