/*
 * Turns a prepared solve context into a system and a user message and sends them to the chat
 * model. buildMessages takes either the text path or the image path, and both end in
 * systemAndUser, which fixes the order of the two messages. generate waits for that result first,
 * so an image that cannot be obtained ends the call before the model is asked.
 */
#include "llm/provider_types.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"
#include "services/solve_service.hpp"

namespace brisel::services {

namespace {

using Messages = std::vector<llm::Message>;

// A braced list would copy the messages, an image among them.
Messages systemAndUser(llm::Message system, llm::Message user) {
  Messages messages;
  // Room for both at once, so the second push_back does not have to relocate the first message.
  messages.reserve(2);
  messages.push_back(std::move(system));
  messages.push_back(std::move(user));
  return messages;
}

// Runs without suspending, so a view of the system prompt is enough; imageMessages owns its
// strings because they must outlast the wait for the image.
Messages textMessages(std::string_view system, std::string user) {
  return systemAndUser(SystemMessage(system), llm::Message::User(std::move(user)));
}

// The image is obtained (perhaps downloaded) before the system message is stamped.
boost::asio::awaitable<Result<Messages>> imageMessages(http::Client& client, ContextPtr ctx,
                                                       std::string system, std::string user,
                                                       std::string image) {
  auto parsed = co_await parseImageData(client, std::move(ctx), std::move(image));
  if (!parsed) co_return fail(Error::wrap(texts::kImageFailed, parsed.error()));
  std::vector<llm::ContentPart> parts;
  // The text part goes before the image part; the OCR service sends its image first.
  parts.push_back(llm::ContentPart::Text(std::move(user)));
  parts.push_back(llm::ContentPart::ImageBase64(std::move(parsed->base64),
                                                std::move(parsed->mimeType)));
  co_return systemAndUser(SystemMessage(system), llm::Message::User(std::move(parts)));
}

}  // namespace

boost::asio::awaitable<Result<Messages>> LLMSolveService::buildMessages(ContextPtr ctx,
                                                                       solveContext sc) const {
  // `sc` is this coroutine's own object, so its strings can be moved out on either path without
  // affecting anything the caller holds.
  if (sc.sendsImage()) {
    co_return co_await imageMessages(client, std::move(ctx), std::move(sc.systemPrompt),
                                     std::move(sc.userPrompt), std::move(sc.imageData));
  }
  co_return textMessages(sc.systemPrompt, std::move(sc.userPrompt));
}

boost::asio::awaitable<Result<llm::Reply>> LLMSolveService::generate(ContextPtr ctx,
                                                                     solveContext sc) const {
  // `ctx` is not moved yet: the same context also governs the Generate call below.
  auto messages = co_await buildMessages(ctx, std::move(sc));
  // Passed on without another prefix, since imageMessages has already added one.
  if (!messages) co_return fail(messages.error());
  auto option = llm::ThinkingOption(choice.kind, choice.thinking);
  // A failure of the model comes back as it is, with no prefix added at this level.
  co_return co_await chatModel->Generate(std::move(ctx), std::move(*messages), std::move(option));
}

}  // namespace brisel::services
