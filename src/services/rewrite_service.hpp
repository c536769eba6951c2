#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "llm/provider_types.hpp"

namespace brisel::prompts {
class TemplateSet;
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
// The templates must outlive it.
class RewriteService {
 public:
  // Of `choice` only the kind counts; its model names the call in the diagnostic record.
  RewriteService(std::shared_ptr<llm::ChatModel> chatModel, llm::ModelChoice choice,
                 const prompts::TemplateSet& templates);

  boost::asio::awaitable<Result<RewriteResponse>> Rewrite(ContextPtr ctx,
                                                          RewriteRequest request) const;

 private:
  std::shared_ptr<llm::ChatModel> chatModel;
  llm::ModelChoice choice;
  const prompts::TemplateSet& templates;
};

}  // namespace brisel::services
