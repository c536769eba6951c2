#include "services/content_review_service.hpp"

#include <optional>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "llm/chat_model.hpp"
#include "logger/diagnostic.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"
#include "services/service_prompts.hpp"

namespace brisel::services {

namespace {

// "[图片:" (ASCII colon), optional white space, a lower-case http(s) address up to the next "]".
// Compiled with the program's static data, before any request.
const re2::RE2 kImagePlaceholder(R"(\[图片:\s*(https?://[^\]]+)\])");

// The first placeholder's address, if the text has one.
std::optional<std::string> placeholderAddress(std::string_view text) {
  std::string address;
  if (!re2::RE2::PartialMatch(text, kImagePlaceholder, &address)) return std::nullopt;
  return address;
}

// The placeholder's image, or nothing (with a WARN record) when it cannot be downloaded: the
// review then goes on with the text alone.
boost::asio::awaitable<std::optional<ImageData>> placeholderImage(http::Client& client,
                                                                  ContextPtr ctx,
                                                                  std::string_view text) {
  auto address = placeholderAddress(text);
  if (!address) co_return std::nullopt;
  auto image = co_await downloadImageAsBase64(client, std::move(ctx), *address);
  if (!image) {
    diag::warn(texts::kReviewImageFallback,
               {{texts::kUrlAttr, *address}, {texts::kErrorAttr, image.error()}});
    co_return std::nullopt;
  }
  co_return std::move(*image);
}

// The request text as it came, followed by the image when there is one.
llm::Message userMessage(std::string text, std::optional<ImageData> image) {
  if (!image) return llm::Message::User(std::move(text));
  std::vector<llm::ContentPart> parts;
  parts.push_back(llm::ContentPart::Text(std::move(text)));
  parts.push_back(
      llm::ContentPart::ImageBase64(std::move(image->base64), std::move(image->mimeType)));
  return llm::Message::User(std::move(parts));
}

}  // namespace

ContentReviewService::ContentReviewService(std::shared_ptr<llm::ChatModel> chatModel,
                                           llm::ModelChoice choice, http::Client& client)
    : chatModel(std::move(chatModel)), choice(std::move(choice)), client(client) {}

boost::asio::awaitable<Status> ContentReviewService::ReviewStream(ContextPtr ctx,
                                                                  ContentReviewRequest request,
                                                                  StreamCallback onContent) const {
  auto image = co_await placeholderImage(client, ctx, request.text);

  std::vector<llm::Message> messages;
  messages.push_back(SystemMessage(kContentReviewPrompt));
  messages.push_back(userMessage(std::move(request.text), std::move(image)));

  LogLLMCall(texts::kReviewRefType, choice.kind, choice.model);
  auto option = llm::ThinkingOption(choice.kind, choice.thinking);
  auto stream = co_await chatModel->Stream(std::move(ctx), std::move(messages), std::move(option));
  if (!stream) co_return fail(Error::wrap(texts::kStreamCallFailed, stream.error()));

  for (;;) {
    auto fragment = co_await stream->Recv();
    if (!fragment) {
      if (fragment.error().is(ErrorKind::end_of_stream)) break;
      stream->Close();
      co_return fail(Error::wrap(texts::kStreamRecvFailed, fragment.error()));
    }
    if (!fragment->content.empty()) co_await onContent(fragment->content);
  }
  diag::info(texts::kReviewDone);
  stream->Close();
  co_return Status{};
}

}  // namespace brisel::services
