#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "llm/provider_types.hpp"
#include "services/stream.hpp"

namespace brisel::http {
class Client;
}

namespace brisel::services {

// Body of POST /api/llm/content_review.
struct ContentReviewRequest {
  static constexpr std::string_view kRecord = "ContentReviewRequest";

  std::string text;  // the finished item to review; required
};
void bindJson(JsonBinder& binder, ContentReviewRequest& request);

// Streams the main model's verdict on an exam item against the fixed review checklist. The first
// "[图片: http(s)://…]" placeholder's image is sent along when it can be downloaded through
// `client`, which must outlive the service.
class ContentReviewService {
 public:
  ContentReviewService(std::shared_ptr<llm::ChatModel> chatModel, llm::ModelChoice choice,
                       http::Client& client);

  // Hands each non-empty content fragment to `onContent`; reasoning is not forwarded.
  boost::asio::awaitable<Status> ReviewStream(ContextPtr ctx, ContentReviewRequest request,
                                              StreamCallback onContent) const;

 private:
  std::shared_ptr<llm::ChatModel> chatModel;
  llm::ModelChoice choice;
  http::Client& client;
};

}  // namespace brisel::services
