// A call that its own provider could not answer, taken by the next provider.

#include "llm/chat_model.hpp"
#include "llm/provider_types.hpp"
#include "llm/texts.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::llm {

namespace {

// Nothing of the failed call reached the caller; only a caller that gave up ends the round.
bool mayFallBack(const ContextPtr& ctx, const Error& error) {
  return !ctx->done() && !error.is(ErrorKind::cancelled);
}

// The call's thinking choice in the alternate provider's own form.
CallOptions optionsFor(const Alternate& alternate, const CallOptions& options) {
  return ThinkingOption(alternate.kind, options.thinking ? thinking::on : thinking::off);
}

// A stream that opened and did not fail before its first fragment, which it keeps for the
// caller; else the failure, while nothing has reached the caller.
boost::asio::awaitable<Result<ChatStream>> readAhead(
    boost::asio::awaitable<Result<ChatStream>> opening) {
  auto stream = co_await std::move(opening);
  if (!stream) co_return stream;
  auto first = co_await stream->ReadAhead();
  if (!first) co_return fail(first.error());
  co_return stream;
}

void logAnswered(const Alternate& alternate) {
  diag::info(texts::kFallbackAnswered, {{texts::kProviderAttr, alternate.name}});
}

}  // namespace

boost::asio::awaitable<Result<Reply>> ChatModel::generateFallingBack(
    ContextPtr ctx, std::vector<Message> messages, CallOptions options) const {
  auto first = co_await generateHere(ctx, messages, options);
  if (first || !mayFallBack(ctx, first.error())) co_return first;
  for (const auto& alternate : alternates_) {
    auto alternateOptions = optionsFor(alternate, options);
    auto reply = co_await alternate.model->Generate(ctx, messages, std::move(alternateOptions));
    if (reply) {
      logAnswered(alternate);
      co_return reply;
    }
    if (!mayFallBack(ctx, reply.error())) break;
  }
  co_return first;
}

boost::asio::awaitable<Result<ChatStream>> ChatModel::streamFallingBack(
    ContextPtr ctx, std::vector<Message> messages, CallOptions options) const {
  auto opening = streamHere(ctx, messages, options);
  auto first = co_await readAhead(std::move(opening));
  if (first || !mayFallBack(ctx, first.error())) co_return first;
  for (const auto& alternate : alternates_) {
    auto alternateOptions = optionsFor(alternate, options);
    auto alternateOpening = alternate.model->Stream(ctx, messages, std::move(alternateOptions));
    auto stream = co_await readAhead(std::move(alternateOpening));
    if (stream) {
      logAnswered(alternate);
      co_return stream;
    }
    if (!mayFallBack(ctx, stream.error())) break;
  }
  co_return first;
}

}  // namespace brisel::llm
