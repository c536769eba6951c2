#pragma once

// The fake model provider: a real HTTP/1.1 server on 127.0.0.1 (a free port) that speaks the
// chat-completions API of both model families closely enough for our client, records every
// request, and answers from a script set by the test. It also serves images and redirects for
// download tests. It runs on its own thread; every method may be called from any thread.
//
//   brisel::fake::FakeProvider fake;
//   fake.on("/v1/chat/completions", brisel::fake::stream({{.content = "Hi"}}));
//   auto model = llm::NewOpenAIModel(fake.url() + "/v1", "key", "m");
//   ... fake.requests()[0].json["model"] ...
//
// Unscripted paths answer 404. Connections are kept alive unless an answer ends otherwise, so
// `connectionsAccepted()` shows whether the client reused them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>

namespace brisel::fake {

using std::chrono::milliseconds;

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // path and query
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  boost::json::value json;  // the body parsed; null when it is not JSON
  std::size_t connection = 0;  // which connection it came on, counted from 1

  // The first value of a header, by name without regard to case; empty when absent.
  std::string header(std::string_view name) const;
};

// One scripted answer. Build it with the functions below; the fields allow anything else.
struct Answer {
  enum class Framing { content_length, chunked, until_close };
  enum class Ending {
    complete,  // the body ends as its framing says; the connection stays open (until_close: closed)
    cut,       // the connection is closed right after the pieces: mid-body when chunked; with
               // a Content-Length, like a server dropping a kept-alive connection
    stall,     // nothing more is sent; waits until the client goes away
  };
  struct Piece {
    milliseconds delay{0};  // before this piece is written
    std::string bytes{};    // one chunk when chunked
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<Piece> body;
  Framing framing = Framing::content_length;
  Ending ending = Ending::complete;
  bool silent = false;  // sends not even the head: waits until the client goes away
  bool reset = false;   // sends not even the head: closes the connection at once
};

// A fragment of a streamed reply, sent after `delay`.
struct Chunk {
  std::string reasoning{};
  std::string content{};
  milliseconds delay{0};
};

// A chat-completion reply with one choice (`reasoning` as "reasoning_content" when not empty).
Answer reply(std::string_view content, std::string_view reasoning = {});
// A streamed reply: one SSE chunk per Chunk, then a usage chunk without choices, then [DONE].
Answer stream(const std::vector<Chunk>& chunks);
// The chunks, then the connection is closed mid-body.
Answer streamBreak(const std::vector<Chunk>& chunks);
// The chunks, then nothing until the client goes away.
Answer streamStall(const std::vector<Chunk>& chunks);
// The chunks, then a data event carrying {"error": {"message": …}}, then [DONE].
Answer streamError(const std::vector<Chunk>& chunks, std::string_view message);
// Server-sent events as given, one piece per element (for framing cases).
Answer sse(std::vector<Answer::Piece> pieces);
// `status` with {"error": {"message": message, "type": "invalid_request_error", "code": null}}.
Answer httpError(int status, std::string_view message);
// Any status with a body as given.
Answer plain(int status, std::string contentType, std::string body);
// Accepts the request and never answers.
Answer stall();
// Accepts the request and closes the connection without answering.
Answer reset();
// An image download: `bytes` with the Content-Type (left out when empty).
Answer image(std::string bytes, std::string contentType, int status = 200);
// The same bytes written in `pieces` parts with `delay` before each.
Answer slowImage(std::string bytes, std::string contentType, std::size_t pieces, milliseconds delay);
// A redirect to `location`.
Answer redirect(int status, std::string location);

// The data of one chunk event as `stream` writes it (without "data: ").
std::string chunkJson(const Chunk& chunk);

class FakeProvider {
 public:
  using Responder = std::function<Answer(const RecordedRequest&)>;

  FakeProvider();
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // Requests for `path` get `answer` every time.
  void on(std::string path, Answer answer);
  // Requests for `path` get the answers in turn; the last one repeats.
  void on(std::string path, std::vector<Answer> answers);
  // Requests for `path` get what `responder` makes of them (called on the fake's thread).
  void on(std::string path, Responder responder);

  std::vector<RecordedRequest> requests() const;
  std::size_t connectionsAccepted() const;
  // Connections that are over: closed by the client, or by the fake after an answer.
  std::size_t connectionsClosed() const;

  // Block until the count is reached; false when it is not within a generous bound (a hang).
  bool waitForRequests(std::size_t count) const;
  bool waitForClosedConnections(std::size_t count) const;

 private:
  struct Server;
  friend struct Server;

  Answer answerFor(const RecordedRequest& request);
  void record(RecordedRequest request);
  std::size_t connectionOpened();
  void connectionClosed();

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::map<std::string, Responder> routes_;
  std::vector<RecordedRequest> requests_;
  std::size_t accepted_ = 0;
  std::size_t closed_ = 0;

  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace brisel::fake
