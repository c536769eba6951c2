/*
 * Builds the answers that tests script for the fake provider, as plain data: status, headers,
 * framing, ending and body pieces with their delays. Nothing is sent here. The streaming builders
 * share one helper that turns each chunk into an SSE event, and they differ in what they append
 * and in how the connection ends. The whole-body builders go through `plain`, while `stall` and
 * `reset` only set a flag. The JSON follows the OpenAI chat completion format.
 */
#include <algorithm>
#include <cctype>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "core/json.hpp"
#include "http/sse.hpp"
#include "support/fake_provider.hpp"

namespace brisel::fake {

namespace bj = boost::json;

namespace {

constexpr std::string_view kJson = "application/json";

// The blank line ends the event; without it a client would go on collecting data lines.
std::string event(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

// The closing usage chunk of a stream: its `choices` array is empty, so a reader must not take the
// first choice unchecked.
std::string usageJson() {
  bj::object usage{{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}};
  bj::object o{{"id", "chatcmpl-fake"},
               {"object", "chat.completion.chunk"},
               {"created", 1700000000},
               {"model", "fake-model"},
               {"choices", bj::array()},
               {"usage", usage}};
  return jsonEncode(o);
}

std::string errorJson(std::string_view message) {
  bj::object error{{"message", message}, {"type", "invalid_request_error"}, {"code", nullptr}};
  return jsonEncode(bj::object{{"error", error}});
}

// Adds no "[DONE]" event. Callers that want a proper end append it themselves.
Answer sseAnswer(const std::vector<Chunk>& chunks, Answer::Ending ending) {
  Answer a;
  a.headers = {{"Content-Type", std::string(http::sse::kContentType)},
               {"Cache-Control", "no-cache"}};
  a.framing = Answer::Framing::chunked;
  a.ending = ending;
  for (const auto& chunk : chunks) a.body.push_back({chunk.delay, event(chunkJson(chunk))});
  return a;
}

}  // namespace

// Compares names without regard to case and returns the first match. A missing header gives "",
// the same as an empty one.
std::string RecordedRequest::header(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // The cast matters because `tolower` is undefined for negative values, which a plain
             // `char` can hold.
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const auto& [k, v] : headers) {
    if (same(k, name)) return v;
  }
  return {};
}

std::string chunkJson(const Chunk& chunk) {
  bj::object delta;
  if (!chunk.reasoning.empty()) delta["reasoning_content"] = chunk.reasoning;
  // A chunk with reasoning alone has no `content` key at all, while one with both texts empty
  // still carries `"content": ""`, so the delta is never empty.
  if (!chunk.content.empty() || chunk.reasoning.empty()) delta["content"] = chunk.content;
  bj::object choice{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}};
  bj::object o{{"id", "chatcmpl-fake"},
               {"object", "chat.completion.chunk"},
               {"created", 1700000000},
               {"model", "fake-model"},
               {"choices", bj::array{choice}}};
  return jsonEncode(o);
}

Answer reply(std::string_view content, std::string_view reasoning) {
  bj::object message{{"role", "assistant"}, {"content", content}};
  if (!reasoning.empty()) message["reasoning_content"] = reasoning;
  bj::object choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
  bj::object o{{"id", "chatcmpl-fake"},
               {"object", "chat.completion"},
               {"created", 1700000000},
               {"model", "fake-model"},
               {"choices", bj::array{choice}},
               {"usage", bj::object{{"prompt_tokens", 1}, {"completion_tokens", 1}}}};
  return plain(200, std::string(kJson), jsonEncode(o));
}

Answer stream(const std::vector<Chunk>& chunks) {
  Answer a = sseAnswer(chunks, Answer::Ending::complete);
  // Usage and "[DONE]" go out as one piece, so the client gets two events in a single write and
  // has to split them.
  a.body.push_back({milliseconds(0), event(usageJson()) + event("[DONE]")});
  return a;
}

// Ends after the last chunk with neither "[DONE]" nor the closing HTTP chunk.
Answer streamBreak(const std::vector<Chunk>& chunks) {
  return sseAnswer(chunks, Answer::Ending::cut);
}

Answer streamStall(const std::vector<Chunk>& chunks) {
  return sseAnswer(chunks, Answer::Ending::stall);
}

Answer streamError(const std::vector<Chunk>& chunks, std::string_view message) {
  Answer a = sseAnswer(chunks, Answer::Ending::complete);
  // The error comes as an event inside the stream, after the chunks already sent, and "[DONE]"
  // still follows it.
  a.body.push_back({milliseconds(0), event(errorJson(message)) + event("[DONE]")});
  return a;
}

Answer sse(std::vector<Answer::Piece> pieces) {
  Answer a = sseAnswer({}, Answer::Ending::complete);
  // The pieces are sent as given, without being wrapped as events, so a test can split an event at
  // any byte.
  a.body = std::move(pieces);
  return a;
}

Answer httpError(int status, std::string_view message) {
  return plain(status, std::string(kJson), errorJson(message));
}

Answer plain(int status, std::string contentType, std::string body) {
  Answer a;
  a.status = status;
  // An empty type leaves the header out, as `redirect` relies on.
  if (!contentType.empty()) a.headers.push_back({"Content-Type", std::move(contentType)});
  a.body.push_back({milliseconds(0), std::move(body)});
  return a;
}

Answer stall() {
  Answer a;
  a.silent = true;
  return a;
}

Answer reset() {
  Answer a;
  a.reset = true;
  return a;
}

Answer image(std::string bytes, std::string contentType, int status) {
  return plain(status, std::move(contentType), std::move(bytes));
}

Answer slowImage(std::string bytes, std::string contentType, std::size_t pieces,
                 milliseconds delay) {
  Answer a = image("", std::move(contentType));
  // Drops the empty piece that `image` put in.
  a.body.clear();
  // Rounds up so that no tail is lost: 10 bytes in 4 pieces gives (10 + 3) / 4 = 3, sent as 3, 3,
  // 3 and 1. Rounding can also yield fewer pieces than asked: 5 bytes in 4 gives 2, 2 and 1.
  const std::size_t size = (bytes.size() + pieces - 1) / std::max<std::size_t>(pieces, 1);
  for (std::size_t at = 0; at < bytes.size(); at += size) {
    a.body.push_back({delay, bytes.substr(at, size)});
  }
  return a;
}

Answer redirect(int status, std::string location) {
  Answer a = plain(status, "", "");
  a.headers.push_back({"Location", std::move(location)});
  return a;
}

}  // namespace brisel::fake
