#include "server/handlers/llm_handler.hpp"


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
  if (handler->config) handler->provider = chooseProvider(*handler->config);
  return handler;
}

void LLMHandler::registerRoutes(const httpd::Router::Group& llm) const {
  llm.GET("/discipline_list", DisciplineList);
  llm.GET("/topic_type_list", TopicTypeList);
  llm.GET("/ocr_type_list", OCRTypeList);
}

}  // namespace brisel::handlers
