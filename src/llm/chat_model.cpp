#include "llm/chat_model.hpp"

#include <fmt/format.h>

#include "core/engine.hpp"
#include "http/client/client.hpp"
#include "http/sse.hpp"
#include "llm/stream_state.hpp"
#include "llm/wire.hpp"

namespace brisel::llm {

namespace {

constexpr std::string_view kJson = "application/json";

bool successful(int status) { return status >= 200 && status < 300; }
bool worthRetrying(int status) { return status == 429 || status >= 500; }

http::ClientRequest chatRequest(const Endpoint& endpoint, std::string body, bool stream) {
  return http::ClientRequest{
      .method = "POST",
      .url = endpoint.url,
      .headers = {{"Authorization", "Bearer " + endpoint.apiKey},
                  {"Content-Type", std::string(kJson)},
                  {"Accept", std::string(stream ? http::sse::kContentType : kJson)}},
      .body = std::move(body),
  };
}

// The provider's error for a reply that is not 2xx, read from its body.
boost::asio::awaitable<Error> refusal(http::ResponseStream& response) {
  auto body = co_await response.readAll();
  co_return wire::httpError(response.status(), body ? *body : std::string());
}

// Sends the request; a request that gets no reply, or 429 or 5xx, is sent again up to
// `endpoint.retries` times. Answers a 2xx response with its body unread.
boost::asio::awaitable<Result<http::ResponseStream>> send(http::Client& client,
                                                          const Endpoint& endpoint,
                                                          ContextPtr ctx,
                                                          http::ClientRequest request) {
  const http::ExchangeOptions options{.timeLimit = endpoint.timeLimit};
  auto delay = endpoint.retryDelay;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= endpoint.retries;
    auto response = co_await client.open(ctx, request, options);
    if (response && successful(response->status())) co_return response;
    if (response && (last || !worthRetrying(response->status()))) {
      co_return fail(co_await refusal(*response));
    }
    if (!response && (last || ctx->done() || response.error().is(ErrorKind::cancelled))) {
      co_return fail(response.error());
    }
    if (response) response->close();
    auto slept = co_await sleepFor(ctx, delay);
    if (!slept) co_return fail(slept.error());
    delay *= 2;
  }
}

}  // namespace

ChatModel::ChatModel(http::Client& client, Endpoint endpoint)
    : client_(client), endpoint_(std::move(endpoint)) {}

boost::asio::awaitable<Result<Reply>> ChatModel::Generate(ContextPtr ctx,
                                                          std::vector<Message> messages,
                                                          CallOptions options) const {
  auto body = wire::encodeRequest(endpoint_, messages, options, false);
  auto response =
      co_await send(client_, endpoint_, ctx, chatRequest(endpoint_, std::move(body), false));
  if (!response) co_return fail(response.error());
  auto text = co_await response->readAll();
  if (!text) co_return fail(text.error());
  co_return wire::decodeReply(*text);
}

boost::asio::awaitable<Result<ChatStream>> ChatModel::Stream(ContextPtr ctx,
                                                             std::vector<Message> messages,
                                                             CallOptions options) const {
  auto body = wire::encodeRequest(endpoint_, messages, options, true);
  messages = {};  // the prompts are in the body now; free them while the reply is awaited
  auto response =
      co_await send(client_, endpoint_, ctx, chatRequest(endpoint_, std::move(body), true));
  if (!response) co_return fail(response.error());
  // Some providers refuse a stream with a plain JSON error document and a 2xx status.
  if (response->header("Content-Type").starts_with(kJson)) {
    co_return fail(co_await refusal(*response));
  }
  co_return ChatStream(std::make_unique<ChatStream::State>(std::move(*response)));
}

}  // namespace brisel::llm
