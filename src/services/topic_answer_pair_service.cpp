#include "services/topic_answer_pair_service.hpp"

#include <utility>

#include <boost/json/kind.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "llm/chat_model.hpp"
#include "logger/diagnostic.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"
#include "services/ocr_service.hpp"
#include "services/service_prompts.hpp"

namespace brisel::services {

namespace {

constexpr std::string_view kPairRecord = "QuestionAnswerPair";

void bindPair(JsonBinder& binder, QuestionAnswerPair& pair) {
  binder.field("question", pair.question).field("answer", pair.answer);
}

// "题目文本：\n<questions>", then "\n\n答案文本：\n<answers>" when there are answers.
std::string userText(std::string_view topic, std::string_view answer) {
  std::string text(texts::kPairTopicLabel);
  text += topic;
  if (!answer.empty()) {
    text += texts::kPairAnswerLabel;
    text += answer;
  }
  return text;
}

// Every element contributes, empty ones included, so block n stays with pair n.
std::string join(const std::vector<QuestionAnswerPair>& pairs,
                 std::string QuestionAnswerPair::*field) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += texts::kPairSeparator;
    out += pairs[i].*field;
  }
  return out;
}

// The reply read strictly as a JSON array of pairs: keys without regard to case, a missing key
// as "", a null element as an empty pair; "null" is the empty list.
Result<std::vector<QuestionAnswerPair>> decodePairs(std::string_view reply) {
  auto parsed = jsonParse(reply);
  if (!parsed) return fail(parsed.error());
  if (parsed->is_null()) return std::vector<QuestionAnswerPair>{};
  if (!parsed->is_array()) {
    return fail(fmt::format(texts::kPairNotArray,
                            boost::json::to_string(parsed->kind()), kPairRecord));
  }
  std::vector<QuestionAnswerPair> pairs;
  for (const auto& element : parsed->get_array()) {
    QuestionAnswerPair pair;
    JsonBinder binder(element, std::string(kPairRecord));
    bindPair(binder, pair);
    if (auto bound = binder.status(); !bound) return fail(bound.error());
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// The pairs of a trimmed reply; a reply that is not such an array gives none, with a WARN record.
std::vector<QuestionAnswerPair> pairsOf(std::string_view reply) {
  auto pairs = decodePairs(reply);
  if (pairs) return std::move(*pairs);
  diag::warn(texts::kPairDecodeFailed,
             {{texts::kErrorAttr, pairs.error()}, {texts::kTextAttr, reply}});
  return {};
}

}  // namespace

boost::json::value toJson(const TopicAnswerPairResponse& response) {
  return boost::json::object{
      {"topic", response.topic}, {"answer", response.answer}, {"analysis", response.analysis}};
}

TopicAnswerPairService::TopicAnswerPairService(std::shared_ptr<const OCRService> ocrService,
                                               std::shared_ptr<llm::ChatModel> chatModel,
                                               llm::ModelChoice choice)
    : ocrService(std::move(ocrService)),
      chatModel(std::move(chatModel)),
      choice(std::move(choice)) {}

boost::asio::awaitable<Result<TopicAnswerPairResponse>> TopicAnswerPairService::Pair(
    ContextPtr ctx, TopicAnswerPairRequest request) const {
  // Both in the default style. Each request is a named local: GCC 12 mishandles a temporary
  // record handed to a coroutine inside a co_await expression.
  OCRRequest topicRequest{std::move(request.topic_image), std::nullopt};
  auto topic = co_await ocrService->OCR(ctx, std::move(topicRequest));
  if (!topic) co_return fail(Error::wrap(texts::kPairTopicOcrFailed, topic.error()));

  std::string answerText;
  if (request.answer_image) {
    OCRRequest answerRequest{std::move(*request.answer_image), std::nullopt};
    auto answer = co_await ocrService->OCR(ctx, std::move(answerRequest));
    if (!answer) co_return fail(Error::wrap(texts::kPairAnswerOcrFailed, answer.error()));
    answerText = std::move(answer->text);
  }

  std::vector<llm::Message> messages;
  messages.push_back(SystemMessage(kTopicAnswerPairPrompt));
  messages.push_back(llm::Message::User(userText(topic->text, answerText)));

  LogLLMCall(texts::kPairRefType, choice.kind, choice.model);
  auto option = llm::ThinkingOption(choice.kind, choice.thinking);
  auto reply = co_await chatModel->Generate(std::move(ctx), std::move(messages), std::move(option));
  if (!reply) co_return fail(Error::wrap(texts::kPairCallFailed, reply.error()));

  const auto pairs = pairsOf(utf8::trimSpace(reply->content));
  diag::info(texts::kPairDone, {{texts::kPairsAttr, pairs.size()}});
  co_return TopicAnswerPairResponse{join(pairs, &QuestionAnswerPair::question),
                                    join(pairs, &QuestionAnswerPair::answer), ""};
}

}  // namespace brisel::services
