#include "server/handlers/replies.hpp"

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "server/handlers/texts.hpp"
#include "http/server/reply.hpp"
#include "http/sse.hpp"

namespace brisel::handlers {

namespace {

std::string event(const boost::json::value& payload) {
  std::string out(texts::kEventPrefix);
  out += jsonEncode(payload);
  out += texts::kEventEnd;
  return out;
}

// Ad-hoc error objects list their keys in sorted order: "text" before "type".
boost::json::value errorEvent(const Error& error) {
  return boost::json::object{{"text", error.message()}, {"type", texts::kChunkError}};
}

boost::json::value errorBody(std::string message) {
  return boost::json::object{{texts::kErrorKey, std::move(message)}};
}

// One event of the stream, {"type":…,"text":…} with the text left out when empty. Written
// straight into the event's text: it is built for every fragment.
std::string chunkEvent(std::string_view type, std::string_view text) {
  std::string out;
  out.reserve(texts::kEventPrefix.size() + type.size() + text.size() + 32);
  out += texts::kEventPrefix;
  out += "{\"type\":";
  jsonAppendString(out, type);
  if (!text.empty()) {
    out += ",\"text\":";
    jsonAppendString(out, text);
  }
  out += '}';
  out += texts::kEventEnd;
  return out;
}

}  // namespace

Error parseFault(std::string_view body, Error parseError) {
  if (utf8::valid(body)) return parseError;
  return Error(std::string(texts::kBodyNotUTF8));
}

void replyBindError(http::ServerResponse& response, const Error& error) {
  http::replyJSON(response, 400,
                  errorBody(fmt::format(texts::kBindFailed, error.message())));
}

void replyServiceError(http::ServerResponse& response, const Error& error) {
  http::replyJSON(response, 500, errorBody(error.message()));
}

void replySuccess(http::ServerResponse& response, const boost::json::value& record,
                  bool markSuccess) {
  if (markSuccess) response.headers.set(texts::kSuccessHeader, texts::kSuccessValue);
  http::replyJSON(response, 200, record);
}

boost::asio::awaitable<void> openEventStream(http::ServerExchange& exchange,
                                             std::chrono::milliseconds keepAlive) {
  auto& response = exchange.response();
  response.headers.set("Content-Type", http::sse::kContentType);
  response.headers.set("Cache-Control", texts::kNoCache);
  response.headers.set("Connection", texts::kKeepAlive);
  response.headers.set(texts::kSuccessHeader, texts::kSuccessValue);
  response.status = 200;
  co_await exchange.beginStream();
  exchange.keepStreamAlive(keepAlive, texts::kKeepAliveComment);
}

// Not a coroutine: the event is built at once, so the fragment's text need not outlive the call,
// and a streamed reply is spared a frame per fragment.
boost::asio::awaitable<void> sendChunk(http::ServerExchange& exchange, std::string_view type,
                                       std::string_view text) {
  return exchange.writeStream(chunkEvent(type, text));
}

boost::asio::awaitable<void> closeEventStream(http::ServerExchange& exchange,
                                              const Status& outcome) {
  if (outcome) return exchange.endStream(std::string(texts::kDoneEvent));
  exchange.noteFailure(outcome.error().message());
  return exchange.endStream(event(errorEvent(outcome.error())));
}

StreamCallbacks streamCallbacks(http::ServerExchange& exchange) {
  http::ServerExchange* target = &exchange;
  return {
      [target](std::string_view fragment) {
        return sendChunk(*target, texts::kChunkContent, fragment);
      },
      [target](std::string_view fragment) {
        return sendChunk(*target, texts::kChunkReasoning, fragment);
      },
  };
}

}  // namespace brisel::handlers
