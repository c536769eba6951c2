#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "http/server/router.hpp"
#include "llm/provider_types.hpp"
#include "server/dependencies.hpp"

namespace brisel::llm {
class ChatModel;
}

namespace brisel::handlers {

// Builds the services of the /api/llm group from the two models, the provider's choice and the
// process's parts, and adds the group's routes in the order of the route table. The routes own the
// services, which hold only values fixed here and serve all requests without locks; they live as
// long as the router, which connections still in progress keep after a shutdown. A service joins
// by adding its construction and its route here. Caller-named images are downloaded through
// `images`, which must outlive the routes.
void registerLLMRoutes(const http::Router::Group& group, std::shared_ptr<llm::ChatModel> chatModel,
                       std::shared_ptr<llm::ChatModel> ocrModel, const llm::ModelChoice& choice,
                       const server::Dependencies& deps, http::Client& images);

// The catalogue endpoints (list_handlers.cpp); they use no service.
// GET discipline_list: every subject's code and display name.
boost::asio::awaitable<void> DisciplineList(http::ServerExchange& exchange);
// GET topic_type_list?discipline=<code>: the subject's question types in order.
boost::asio::awaitable<void> TopicTypeList(http::ServerExchange& exchange);
// GET ocr_type_list: the OCR styles in order.
boost::asio::awaitable<void> OCRTypeList(http::ServerExchange& exchange);

}  // namespace brisel::handlers
