#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace brisel::llm {
class ChatModel;
}

namespace brisel::services {

// Body of POST /api/llm/rewrite.
struct RewriteRequest {
  static constexpr std::string_view kRecord = "RewriteRequest";

  std::string text;  // the solution or analysis to reword; required
};
void bindJson(JsonBinder& binder, RewriteRequest& request);

struct RewriteResponse {
  std::string text;
};
boost::json::value toJson(const RewriteResponse& response);

// Rewords a text with the built-in rewrite instructions on the main model, thinking always off.
class RewriteService {
 public:
  RewriteService(std::shared_ptr<llm::ChatModel> chatModel, std::string model,
                 std::string llmProvider);

  boost::asio::awaitable<Result<RewriteResponse>> Rewrite(ContextPtr ctx,
                                                          RewriteRequest request) const;

 private:
  std::shared_ptr<llm::ChatModel> chatModel;
  std::string model;  // for the diagnostic record only
  std::string llmProvider;
};

}  // namespace brisel::services
