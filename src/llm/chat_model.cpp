#include "llm/chat_model.hpp"

#include <fmt/format.h>

#include "core/engine.hpp"
#include "http/client/client.hpp"
#include "http/sse.hpp"
#include "http/url.hpp"
#include "llm/stream_state.hpp"
#include "llm/texts.hpp"
#include "llm/wire.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::llm {

namespace {

constexpr std::string_view kJson = "application/json";
// Replies are read as they come; a compressed one could not be.
constexpr std::string_view kIdentity = "identity";

bool successful(int status) { return status >= 200 && status < 300; }
bool worthRetrying(int status) { return status == 429 || status >= 500; }

http::ClientRequest chatRequest(const Endpoint& endpoint, std::string body, bool stream) {
  return http::ClientRequest{
      .method = "POST",
      .url = endpoint.url,
      .headers = {{"Authorization", "Bearer " + endpoint.apiKey},
                  {"Content-Type", std::string(kJson)},
                  {"Accept", std::string(stream ? http::sse::kContentType : kJson)},
                  {"Accept-Encoding", std::string(kIdentity)}},
      .body = std::move(body),
  };
}

// The body of a reply that is not 2xx; empty when it cannot be read.
boost::asio::awaitable<std::string> errorBody(http::ResponseStream& response) {
  auto body = co_await response.readAll();
  co_return body ? std::move(*body) : std::string();
}

// The provider's error for a reply that is not 2xx, read from its body.
boost::asio::awaitable<Error> refusal(http::ResponseStream& response) {
  auto body = co_await errorBody(response);
  co_return wire::httpError(response.status(), body);
}

const CallOptions kWithoutExtraFields{};

// Sends the request; a request that gets no reply, or 429 or 5xx, is sent again up to
// `endpoint.retries` times. Answers the last response with its body unread.
boost::asio::awaitable<Result<http::ResponseStream>> send(http::Client& client,
                                                          const Endpoint& endpoint,
                                                          ContextPtr ctx,
                                                          http::ClientRequest request) {
  const http::ExchangeOptions options{.timeLimit = endpoint.timeLimit};
  auto delay = endpoint.retryDelay;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= endpoint.retries;
    auto response = co_await client.open(ctx, request, options);
    if (response && (last || !worthRetrying(response->status()))) co_return response;
    if (!response && (last || ctx->done() || response.error().is(ErrorKind::cancelled))) {
      co_return fail(response.error());
    }
    if (response) response->close();
    auto slept = co_await sleepFor(ctx, delay);
    if (!slept) co_return fail(slept.error());
    delay *= 2;
  }
}

// The provider's address without path or query, to name it in the log.
std::string origin(const std::string& url) {
  auto parsed = http::parseUrl(url);
  return parsed ? parsed->scheme + "://" + parsed->hostHeader() : url;
}

}  // namespace

ChatModel::ChatModel(http::Client& client, Endpoint endpoint)
    : client_(client), endpoint_(std::move(endpoint)) {}

// Answers a 2xx response with its body unread. A 400 whose error names one of the extra fields
// makes the call go once more without them, and the model's later calls go without them too.
boost::asio::awaitable<Result<http::ResponseStream>> ChatModel::post(
    ContextPtr ctx, std::vector<Message> messages, const CallOptions& options, bool stream) const {
  const bool openai = endpoint_.family == Family::openai_compatible;
  bool leaveOut = openai && extraFieldsRefused_.load(std::memory_order_relaxed);
  for (;;) {
    const bool mayBeRefused = openai && !leaveOut && !options.extraFields.empty();
    auto body =
        wire::encodeRequest(endpoint_, messages, leaveOut ? kWithoutExtraFields : options, stream);
    // The prompts are in the body now; free them while the reply is awaited, unless a refusal
    // of the extra fields needs them again.
    if (!mayBeRefused) messages = {};
    auto request = chatRequest(endpoint_, std::move(body), stream);
    auto response = co_await send(client_, endpoint_, ctx, std::move(request));
    if (!response || successful(response->status())) co_return response;
    auto error = co_await errorBody(*response);
    std::optional<std::string> refused;
    if (mayBeRefused && response->status() == 400) {
      refused = wire::refusedField(error, options.extraFields);
    }
    if (!refused) co_return fail(wire::httpError(response->status(), error));
    leaveOutExtraFields(*refused);
    leaveOut = true;
  }
}

void ChatModel::leaveOutExtraFields(std::string_view refused) const {
  if (extraFieldsRefused_.exchange(true)) return;
  diag::warn(texts::kExtraFieldRefused,
             {{texts::kProviderAttr, origin(endpoint_.url)}, {texts::kFieldAttr, refused}});
}

boost::asio::awaitable<Result<Reply>> ChatModel::Generate(ContextPtr ctx,
                                                          std::vector<Message> messages,
                                                          CallOptions options) const {
  auto response = co_await post(ctx, std::move(messages), options, false);
  if (!response) co_return fail(response.error());
  if (auto fault = wire::replyEncodingFault(response->header("Content-Encoding"))) {
    co_return fail(std::move(*fault));
  }
  auto text = co_await response->readAll();
  if (!text) co_return fail(text.error());
  co_return wire::decodeReply(*text);
}

boost::asio::awaitable<Result<ChatStream>> ChatModel::Stream(ContextPtr ctx,
                                                             std::vector<Message> messages,
                                                             CallOptions options) const {
  auto response = co_await post(ctx, std::move(messages), options, true);
  if (!response) co_return fail(response.error());
  // Some providers refuse a stream with a plain JSON error document and a 2xx status.
  if (response->header("Content-Type").starts_with(kJson)) {
    co_return fail(co_await refusal(*response));
  }
  auto fault = wire::streamReplyFault(response->header("Content-Type"),
                                      response->header("Content-Encoding"));
  co_return ChatStream(std::make_unique<ChatStream::State>(std::move(*response), std::move(fault)));
}

}  // namespace brisel::llm
