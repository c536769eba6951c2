#pragma once

// The reply conventions of the /api/llm group, as adapters that turn a service operation into a
// route handler. A service issue registers its operation in one line, e.g.
//   llm.POST("/ocr", oneShot<OCRRequest>(
//       [svc](const ServiceCall& call, OCRRequest r) { return svc->Recognize(call.ctx, r); }));
// The request record R provides `static constexpr std::string_view kRecord` (its name in binding
// messages) and `void bindJson(JsonBinder&, R&)` (found by argument-dependent lookup); the
// response record provides `boost::json::value toJson(const Response&)`.

#include <chrono>
#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "http/server/router.hpp"
#include "services/stream.hpp"

namespace brisel::handlers {

template <class R>
concept RequestRecord = requires(JsonBinder& binder, R& record) {
  { R::kRecord } -> std::convertible_to<std::string_view>;
  bindJson(binder, record);
};

// What a service operation receives besides its request record.
// The work runs under ServerExchange::cancelIfClientGoes: a client that goes away cancels it.
struct ServiceCall {
  ContextPtr ctx;  // time limits of the work; a request sets none of its own
  const http::ServerRequest& request;  // path parameters: request.param("item")
};

// The two stream callbacks handed to a streaming service: events of type "content" and
// "reasoning". A service that has no reasoning simply never calls it.
struct StreamCallbacks {
  services::StreamCallback content;
  services::StreamCallback reasoning;
};

// The error for a body that is not JSON: a clear word for one that is not even UTF-8.
Error parseFault(std::string_view body, Error parseError);

// Decodes the body as one JSON object into a fresh R. Errors carry the binding layer's message:
// "EOF" for an empty body, that of text that is not UTF-8, the decoder's description, or the
// required-field text. The body is released once parsed: with an image in it, the body, the
// parsed document and the record would otherwise be held at once.
template <RequestRecord R>
Result<R> bindBody(http::ServerRequest& request) {
  auto parsed = jsonParseBody(request.body);
  if (!parsed) return fail(parseFault(request.body, parsed.error()));
  std::string().swap(request.body);
  R record{};
  JsonBinder binder(*parsed, std::string(R::kRecord));
  bindJson(binder, record);
  if (auto bound = binder.status(); !bound) return fail(bound.error());
  return record;
}

// 400 {"error": "参数错误: <message>"}.
void replyBindError(http::ServerResponse& response, const Error& error);
// 500 {"error": "<message>"}.
void replyServiceError(http::ServerResponse& response, const Error& error);
// 200 with the record, and "X-LLM-Success: true" when `markSuccess`.
void replySuccess(http::ServerResponse& response, const boost::json::value& record,
                  bool markSuccess);

// Event stream: sends status 200 and the stream's header fields without waiting on the model (as
// soon as the handler first waits: the provider's request goes out first), so that a client with
// a time limit on the response head does not give up on a model still thinking, and from then on
// a keep-alive comment after every `keepAlive` without an event.
boost::asio::awaitable<void> openEventStream(http::ServerExchange& exchange,
                                             std::chrono::milliseconds keepAlive);
// Sends one chunk event at once; a client that has gone is ignored. The text is copied before
// this returns.
boost::asio::awaitable<void> sendChunk(http::ServerExchange& exchange, std::string_view type,
                                       std::string_view text);
// Sends "data: [DONE]" after success, or the one error event after a failure, with the end of the
// reply.
boost::asio::awaitable<void> closeEventStream(http::ServerExchange& exchange,
                                              const Status& outcome);
StreamCallbacks streamCallbacks(http::ServerExchange& exchange);

enum class SuccessMark { header, none };

// A one-shot operation: fn(const ServiceCall&, R) -> awaitable<Result<Response record>>.
template <RequestRecord R, class Fn>
http::Handler oneShot(Fn fn, SuccessMark mark = SuccessMark::header) {
  return [fn = std::move(fn),
          mark](http::ServerExchange& exchange) -> boost::asio::awaitable<void> {
    auto request = bindBody<R>(exchange.request());
    if (!request) {
      replyBindError(exchange.response(), request.error());
      co_return;
    }
    ServiceCall call{Context::background(), exchange.request()};
    auto respond = [&]() -> boost::asio::awaitable<void> {
      auto result = co_await fn(call, std::move(*request));
      if (!result) {
        replyServiceError(exchange.response(), result.error());
        co_return;
      }
      replySuccess(exchange.response(), toJson(*result), mark == SuccessMark::header);
    };
    co_await exchange.cancelIfClientGoes(respond());
  };
}

// The streaming operation on the bound body, called and not yet run; the binding error when the
// body does not bind.
template <RequestRecord R, class Fn>
Result<boost::asio::awaitable<Status>> startStream(const Fn& fn, http::ServerRequest& request,
                                                   const ServiceCall& call,
                                                   const StreamCallbacks& callbacks) {
  auto record = bindBody<R>(request);
  if (!record) return fail(record.error());
  return fn(call, std::move(*record), callbacks);
}

// A streaming operation: fn(const ServiceCall&, R, const StreamCallbacks&) -> awaitable<Status>.
// The stream sends a keep-alive comment after every `keepAlive` without an event.
// The operation is called (not yet run) before the stream opens: the bound record goes straight
// into its frame, and the handler's frame, which lasts as long as the stream, holds none of it.
template <RequestRecord R, class Fn>
http::Handler eventStream(Fn fn, std::chrono::milliseconds keepAlive) {
  return [fn = std::move(fn),
          keepAlive](http::ServerExchange& exchange) -> boost::asio::awaitable<void> {
    ServiceCall call{Context::background(), exchange.request()};
    auto callbacks = streamCallbacks(exchange);
    auto work = startStream<R>(fn, exchange.request(), call, callbacks);
    if (!work) {
      replyBindError(exchange.response(), work.error());
      co_return;
    }
    co_await openEventStream(exchange, keepAlive);
    auto relay = [&]() -> boost::asio::awaitable<void> {
      Status outcome = co_await std::move(*work);
      co_await closeEventStream(exchange, outcome);
    };
    co_await exchange.cancelIfClientGoes(relay());
  };
}

}  // namespace brisel::handlers
