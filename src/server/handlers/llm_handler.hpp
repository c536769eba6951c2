#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "http/server/router.hpp"
#include "services/content_review_service.hpp"
#include "services/ocr_service.hpp"
#include "services/rewrite_service.hpp"
#include "services/solve_service.hpp"
#include "services/topic_answer_pair_service.hpp"

namespace brisel::llm {
class ChatModel;
}

namespace brisel::handlers {

// What every service keeps of the chosen provider.
struct ProviderSettings {
  config::ProviderType type = "ark";
  std::string model;
  std::string thinkingMode;
};

// The first provider that is both default and enabled, else the first enabled one; without any,
// type "ark" and empty model and thinking mode.
ProviderSettings chooseProvider(const config::AppConfig& config);

// The handler set of the /api/llm group: built once per server from the two models and the
// configuration; holds only values fixed at construction and serves all requests without locks.
// A service joins by adding its field here, its construction to NewLLMHandler and its route to
// registerRoutes.
class LLMHandler {
 public:
  std::shared_ptr<llm::ChatModel> chatModel;
  std::shared_ptr<llm::ChatModel> ocrChatModel;
  std::shared_ptr<const config::AppConfig> config;
  ProviderSettings provider;
  std::shared_ptr<const services::LLMSolveService> solveService;
  std::shared_ptr<const services::OCRService> ocrService;
  std::shared_ptr<const services::ContentReviewService> reviewService;
  std::shared_ptr<const services::RewriteService> rewriteService;
  std::shared_ptr<const services::TopicAnswerPairService> pairService;

  // Adds the group's routes, in the order of the route table.
  void registerRoutes(const http::Router::Group& llm) const;

  // GET discipline_list: every subject's code and display name.
  static boost::asio::awaitable<void> DisciplineList(http::ServerExchange& exchange);
  // GET topic_type_list?discipline=<code>: the subject's question types in order.
  static boost::asio::awaitable<void> TopicTypeList(http::ServerExchange& exchange);
  // GET ocr_type_list: the OCR styles in order.
  static boost::asio::awaitable<void> OCRTypeList(http::ServerExchange& exchange);
};

std::shared_ptr<LLMHandler> NewLLMHandler(std::shared_ptr<llm::ChatModel> chatModel,
                                          std::shared_ptr<llm::ChatModel> ocrChatModel,
                                          std::shared_ptr<const config::AppConfig> config);

}  // namespace brisel::handlers
