#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "llm/provider_types.hpp"

namespace brisel::http {
class Client;
}
namespace brisel::prompts {
class TemplateSet;
}

namespace brisel::services {

// Body of POST /api/llm/ocr.
struct OCRRequest {
  static constexpr std::string_view kRecord = "OCRRequest";

  std::string image_data;           // web address, data URL or bare base64; required
  std::optional<std::string> type;  // output style code; absent means the default style ""
};
void bindJson(JsonBinder& binder, OCRRequest& request);

struct OCRResponse {
  std::string text;
};
boost::json::value toJson(const OCRResponse& response);

// Transcribes a question image with the OCR chat model, thinking always off. Shared by the OCR
// endpoint and the pairing service; holds only values fixed at construction. The templates and the
// client (for image downloads) must outlive it.
class OCRService {
 public:
  // Of `choice` only the kind counts; its model names the call in the diagnostic record.
  OCRService(std::shared_ptr<llm::ChatModel> chatModel, llm::ModelChoice choice,
             const prompts::TemplateSet& templates, http::Client& client);

  boost::asio::awaitable<Result<OCRResponse>> OCR(ContextPtr ctx, OCRRequest request) const;

 private:
  std::shared_ptr<llm::ChatModel> chatModel;
  llm::ModelChoice choice;
  const prompts::TemplateSet& templates;
  http::Client& client;
};

// The "zyb" platform's forms: "\ce{" and "\text{" become "\mathrm{", "\bigotimes" "\otimes".
std::string zybPostProcess(std::string_view text);

}  // namespace brisel::services
