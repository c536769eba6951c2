#include "llm/stream_state.hpp"
#include "llm/texts.hpp"
#include "llm/wire.hpp"

namespace brisel::llm {

namespace {

// After [DONE] the body normally ends at once; waiting briefly for that keeps the connection.
constexpr std::chrono::milliseconds kEndGrace{250};

// The next event from what was already read, or the last one once the body has ended.
const http::sse::Event* nextEvent(ChatStream::State& s) {
  if (const auto* event = s.events.next()) return event;
  if (s.bodyEnded) return s.events.finish();
  return nullptr;
}

// A failure of the stream as it is passed on: its secrets hidden.
Error passedOn(const ChatStream::State& s, const Error& error) {
  return s.secrets ? hideSecrets(error, *s.secrets) : error;
}

// The end of the stream; an error when not one data event, or not one choice, came before it,
// since an empty answer would pass for a successful one.
Result<Fragment> end(const ChatStream::State& s) {
  if (!s.sawData) return fail(std::string(texts::kNoDataEvent));
  if (!s.sawChoice) return fail(std::string(texts::kNoChoices));
  return fail(Error::endOfStream());
}

}  // namespace

ChatStream::ChatStream() = default;
ChatStream::ChatStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChatStream::ChatStream(ChatStream&&) noexcept = default;
ChatStream& ChatStream::operator=(ChatStream&& other) noexcept {
  if (this != &other) {
    Close();
    state_ = std::move(other.state_);
  }
  return *this;
}
ChatStream::~ChatStream() { Close(); }

boost::asio::awaitable<Result<Fragment>> ChatStream::Recv() {
  State* s = state_.get();
  if (!s || s->closed) co_return fail(std::string(texts::kStreamClosed));
  if (s->readAhead) {
    auto first = std::move(*s->readAhead);
    s->readAhead.reset();
    co_return first;
  }
  if (s->finished) co_return fail(Error::endOfStream());
  if (s->fault) {
    s->finished = true;
    s->body.close();
    co_return fail(*s->fault);
  }
  for (;;) {
    while (const auto* event = nextEvent(*s)) {
      auto decoded = wire::decodeEvent(*event);
      if (!decoded) {
        s->finished = true;
        co_return fail(passedOn(*s, decoded.error()));
      }
      if (decoded->kind == wire::StreamEvent::Kind::done) {
        s->finished = true;
        co_await s->body.finish(kEndGrace);
        co_return end(*s);
      }
      s->sawData = true;
      if (decoded->kind == wire::StreamEvent::Kind::fragment) {
        s->sawChoice = true;
        co_return std::move(decoded->fragment);
      }
    }
    if (s->bodyEnded) {
      s->finished = true;
      co_return end(*s);
    }
    auto piece = co_await s->body.read();
    if (!piece) {
      s->finished = true;
      co_return fail(passedOn(*s, piece.error()));
    }
    if (piece->empty()) {
      s->bodyEnded = true;
    } else {
      s->events.feed(*piece);
    }
  }
}

boost::asio::awaitable<Status> ChatStream::ReadAhead() {
  auto first = co_await Recv();
  if (!first && !first.error().is(ErrorKind::end_of_stream)) co_return fail(first.error());
  state_->readAhead = std::move(first);
  co_return Status{};
}

void ChatStream::Close() {
  if (!state_) return;
  state_->closed = true;
  state_->body.close();
}

}  // namespace brisel::llm
