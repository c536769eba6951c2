#include "llm/chat_model.hpp"

#include <charconv>
#include <random>

#include <fmt/format.h>

#include "core/engine.hpp"
#include "http/sse.hpp"
#include "http/url.hpp"
#include "llm/endpoints.hpp"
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

bool worthRetrying(RetryRule rule, int status) {
  if (status == 429) return true;
  if (rule == RetryRule::ark) return status >= 500;
  return status == 502 || status == 503 || status == 504;
}

// A request that got no reply is sent again unless the caller gave up; configured retries do not
// outlast an exchange's own time limit either.
bool retryableFailure(RetryRule rule, const ContextPtr& ctx, const Error& error) {
  if (ctx->done() || error.is(ErrorKind::cancelled)) return false;
  return rule == RetryRule::ark || !error.is(ErrorKind::deadline_exceeded);
}

// The seconds of a Retry-After header; none when it is absent or a date.
std::optional<int> retryAfterSeconds(std::string_view value) {
  int seconds = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || seconds < 0) {
    return std::nullopt;
  }
  return seconds;
}

// Between three quarters and five quarters of `delay`, so that callers turned away together do
// not come back together.
std::chrono::milliseconds jittered(std::chrono::milliseconds delay) {
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_int_distribution<std::chrono::milliseconds::rep> spread(0, delay.count() / 2);
  return delay * 3 / 4 + std::chrono::milliseconds(spread(random));
}

// The pause before the next attempt, after `delay` grew with each earlier one; `response` is the
// busy answer, when there was one.
std::chrono::milliseconds pauseBefore(const Endpoint& endpoint, std::chrono::milliseconds delay,
                                      const http::ResponseStream* response) {
  if (endpoint.retryRule == RetryRule::ark) return delay;
  if (response) {
    if (auto seconds = retryAfterSeconds(response->header("Retry-After"))) {
      const auto longest = static_cast<int>(endpoints::longestRetryAfter.count());
      return endpoint.retryAfterUnit * std::min(*seconds, longest);
    }
  }
  return jittered(delay);
}

http::ClientRequest chatRequest(const Endpoint& endpoint, std::string body, bool stream) {
  http::ClientRequest request{
      .method = "POST",
      .url = endpoint.url,
      .headers = {{"Authorization", "Bearer " + endpoint.apiKey},
                  {"Content-Type", std::string(kJson)},
                  {"Accept", std::string(stream ? http::sse::kContentType : kJson)},
                  {"Accept-Encoding", std::string(kIdentity)}},
      .body = std::move(body),
  };
  if (!endpoint.headers.empty()) http::replaceHeaders(request.headers, endpoint.headers);
  return request;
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

// Sends the request; a request that gets no reply, or a busy answer, is sent again up to
// `endpoint.retries` times, by the endpoint's rule. Answers the last response with its body
// unread. The request is only read, and only until the answer.
boost::asio::awaitable<Result<http::ResponseStream>> send(http::Client& client,
                                                          const Endpoint& endpoint,
                                                          ContextPtr ctx,
                                                          const http::ClientRequest& request) {
  const http::ExchangeOptions options{.timeLimit = endpoint.timeLimit};
  auto delay = endpoint.retryDelay;
  for (int attempt = 0;; ++attempt) {
    const bool last = attempt >= endpoint.retries;
    auto response = co_await client.open(ctx, request, options);
    if (response && (last || !worthRetrying(endpoint.retryRule, response->status()))) {
      co_return response;
    }
    if (!response && (last || !retryableFailure(endpoint.retryRule, ctx, response.error()))) {
      co_return fail(response.error());
    }
    const auto pause = pauseBefore(endpoint, delay, response ? &*response : nullptr);
    if (response) response->close();
    auto slept = co_await sleepFor(ctx, pause);
    if (!slept) co_return fail(slept.error());
    delay *= 2;
  }
}

// The provider's address without path or query, to name it in the log.
std::string origin(const std::string& url) {
  auto parsed = http::parseUrl(url);
  return parsed ? parsed->scheme + "://" + parsed->hostHeader() : url;
}

std::shared_ptr<const std::vector<std::string>> shared(const std::vector<std::string>& secrets) {
  if (secrets.empty()) return nullptr;
  return std::make_shared<const std::vector<std::string>>(secrets);
}

}  // namespace

ChatModel::ChatModel(http::Client& client, Endpoint endpoint, std::vector<Alternate> alternates)
    : client_(client),
      endpoint_(std::move(endpoint)),
      alternates_(std::move(alternates)),
      secrets_(shared(endpoint_.secrets)) {}

std::shared_ptr<ChatModel> ChatModel::withAlternates(std::vector<Alternate> alternates) const {
  return std::make_shared<ChatModel>(client_, endpoint_, std::move(alternates));
}

// Answers a 2xx response with its body unread. A 400 whose error names one of the extra fields
// makes the call go once more without them, and the model's later calls go without them too.
// While the reply is awaited the call holds its body alone: the body without the extra fields is
// cut from it, and only when an extra field replaced a member are the messages kept to encode it.
boost::asio::awaitable<Result<http::ResponseStream>> ChatModel::post(
    ContextPtr ctx, std::vector<Message> messages, const CallOptions& options, bool stream) const {
  const bool openai = endpoint_.family == Family::openai_compatible;
  const bool leaveOut = openai && extraFieldsRefused_.load(std::memory_order_relaxed);
  bool mayBeRefused = openai && !leaveOut && !options.extraFields.empty();
  auto body =
      wire::encodeRequestBody(endpoint_, messages, leaveOut ? kWithoutExtraFields : options, stream);
  if (!mayBeRefused || body.extrasAt) messages = std::vector<Message>();
  auto request = chatRequest(endpoint_, std::move(body.text), stream);
  for (;;) {
    auto response = co_await send(client_, endpoint_, ctx, request);
    if (!response || successful(response->status())) co_return response;
    auto error = co_await errorBody(*response);
    std::optional<std::string> refused;
    if (mayBeRefused && response->status() == 400) {
      refused = wire::refusedField(error, options.extraFields);
    }
    if (!refused) co_return fail(wire::httpError(response->status(), error));
    leaveOutExtraFields(*refused);
    mayBeRefused = false;
    if (body.extrasAt) {
      body.text = std::move(request.body);
      body.leaveOutExtraFields();
    } else {
      body = wire::encodeRequestBody(endpoint_, messages, kWithoutExtraFields, stream);
    }
    request.body = std::move(body.text);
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
  if (!alternates_.empty()) {
    return generateFallingBack(std::move(ctx), std::move(messages), std::move(options));
  }
  return generateHere(std::move(ctx), std::move(messages), std::move(options));
}

boost::asio::awaitable<Result<ChatStream>> ChatModel::Stream(ContextPtr ctx,
                                                             std::vector<Message> messages,
                                                             CallOptions options) const {
  if (!alternates_.empty()) {
    return streamFallingBack(std::move(ctx), std::move(messages), std::move(options));
  }
  return streamHere(std::move(ctx), std::move(messages), std::move(options));
}

// Provider errors become ours here (and in ChatStream::Recv), with the secrets hidden.
boost::asio::awaitable<Result<Reply>> ChatModel::generateHere(ContextPtr ctx,
                                                              std::vector<Message> messages,
                                                              CallOptions options) const {
  auto response = co_await post(ctx, std::move(messages), options, false);
  if (!response) co_return fail(hideSecrets(response.error(), endpoint_.secrets));
  if (auto fault = wire::replyEncodingFault(response->header("Content-Encoding"))) {
    co_return fail(std::move(*fault));
  }
  auto text = co_await response->readAll();
  if (!text) co_return fail(hideSecrets(text.error(), endpoint_.secrets));
  auto reply = wire::decodeReply(*text);
  if (!reply) co_return fail(hideSecrets(reply.error(), endpoint_.secrets));
  co_return reply;
}

boost::asio::awaitable<Result<ChatStream>> ChatModel::streamHere(ContextPtr ctx,
                                                                 std::vector<Message> messages,
                                                                 CallOptions options) const {
  auto response = co_await post(ctx, std::move(messages), options, true);
  if (!response) co_return fail(hideSecrets(response.error(), endpoint_.secrets));
  // Some providers refuse a stream with a plain JSON error document and a 2xx status.
  if (response->header("Content-Type").starts_with(kJson)) {
    auto refused = co_await refusal(*response);
    co_return fail(hideSecrets(refused, endpoint_.secrets));
  }
  auto fault = wire::streamReplyFault(response->header("Content-Type"),
                                      response->header("Content-Encoding"));
  response->releaseHeaders();
  co_return ChatStream(
      std::make_unique<ChatStream::State>(std::move(*response), secrets_, std::move(fault)));
}

}  // namespace brisel::llm
