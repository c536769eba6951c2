#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "llm/provider_types.hpp"

namespace brisel::services {

class OCRService;

// Body of POST /api/llm/topic_answer_pair. Only the two images are used; the rest is accepted
// for the clients' sake and reaches no model.
struct TopicAnswerPairRequest {
  static constexpr std::string_view kRecord = "TopicAnswerPairRequest";

  std::string topic_image;                  // required
  std::optional<std::string> answer_image;  // present (even empty): transcribed too
  std::optional<std::string> topic_type;
  std::optional<std::string> discipline;
  std::string school_level;
};
void bindJson(JsonBinder& binder, TopicAnswerPairRequest& request);

// The questions and the answers, each joined by an empty line, block n of one belonging to block
// n of the other. `analysis` is always empty.
struct TopicAnswerPairResponse {
  std::string topic;
  std::string answer;
  std::string analysis;
};
boost::json::value toJson(const TopicAnswerPairResponse& response);

// One element of the JSON array the pairing model is asked for.
struct QuestionAnswerPair {
  std::string question;
  std::string answer;
};

// Transcribes the question page and the answer page with the shared OCR service, then has the
// main model pair them.
class TopicAnswerPairService {
 public:
  TopicAnswerPairService(std::shared_ptr<const OCRService> ocrService,
                         std::shared_ptr<llm::ChatModel> chatModel, llm::ModelChoice choice);

  boost::asio::awaitable<Result<TopicAnswerPairResponse>> Pair(
      ContextPtr ctx, TopicAnswerPairRequest request) const;

 private:
  std::shared_ptr<const OCRService> ocrService;
  std::shared_ptr<llm::ChatModel> chatModel;
  llm::ModelChoice choice;
};

}  // namespace brisel::services
