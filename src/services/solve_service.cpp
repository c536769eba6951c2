#include "services/solve_service.hpp"

#include "core/utf8.hpp"
#include "logger/events_logger.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"

namespace brisel::services {

namespace {

// Streamed solves opened at once. The rest wait before their prompts are rendered: a burst of
// thousands would otherwise hold thousands of prompts, request bodies and connections being made
// until their providers answer. An open takes a round trip to the provider, so a few dozen at a
// time keep up with any burst one engine can serve.
constexpr std::size_t kOpeningAtOnce = 64;

// Hands each chunk's fragments on as they come, reasoning first; answers the number of content
// fragments delivered, or the receive error that ended the stream early.
boost::asio::awaitable<Result<int>> relayFragments(llm::ChatStream& stream,
                                                   const StreamCallback& onContent,
                                                   const StreamCallback& onReasoning) {
  int delivered = 0;
  for (;;) {
    auto fragment = co_await stream.Recv();
    if (!fragment) {
      if (fragment.error().is(ErrorKind::end_of_stream)) co_return delivered;
      co_return fail(fragment.error());
    }
    if (!fragment->reasoning.empty() && onReasoning) co_await onReasoning(fragment->reasoning);
    if (!fragment->content.empty()) {
      co_await onContent(fragment->content);
      ++delivered;
    }
  }
}

}  // namespace

LLMSolveService::LLMSolveService(std::shared_ptr<llm::ChatModel> chatModel,
                                 llm::ModelChoice choice, const prompts::TemplateSet& templates,
                                 EventsLogger& logger, http::Client& client)
    : chatModel(std::move(chatModel)),
      choice(std::move(choice)),
      templates(templates),
      logger(logger),
      client(client),
      opening(kOpeningAtOnce) {}

boost::asio::awaitable<Result<SolveResponse>> LLMSolveService::Solve(ContextPtr ctx,
                                                                     std::string item,
                                                                     SolveRequest request) const {
  auto sc = prepareSolve(item, request);
  if (!sc) co_return fail(sc.error());
  logger.Infof(texts::kSolveStart, sc->discipline, sc->item, choice.model);
  logger.Debug(sc->sendsImage() ? texts::kSolveImageMode : texts::kSolveTextMode);

  // An image that cannot be had fails the call as a model failure would.
  auto reply = co_await generate(std::move(ctx), std::move(*sc));
  if (!reply) {
    logger.Errorf(texts::kSolveCallFailedLog, reply.error());
    co_return fail(Error::wrap(texts::kSolveCallFailed, reply.error()));
  }

  SolveResponse response;
  response.topic = utf8::trimSpace(reply->content);
  logger.Infof(texts::kSolveDone, response.topic.size());
  co_return response;
}

boost::asio::awaitable<Result<llm::ChatStream>> LLMSolveService::openStream(
    ContextPtr ctx, std::string item, SolveRequest request) const {
  auto entering = opening.enter();
  auto pass = co_await std::move(entering);
  if (!pass) co_return fail(Error::wrap(texts::kStreamCallFailed, pass.error()));
  auto sc = prepareSolve(item, request);
  if (!sc) co_return fail(sc.error());
  logger.Infof(texts::kStreamStart, sc->discipline, sc->item, choice.model);
  auto messages = co_await buildMessages(ctx, std::move(*sc));
  if (!messages) co_return fail(messages.error());

  auto option = llm::ThinkingOption(choice.kind, choice.thinking);
  LogLLMCall(texts::kStreamRefType, choice.kind, choice.model);
  auto stream = co_await chatModel->Stream(std::move(ctx), std::move(*messages), std::move(option));
  if (!stream) {
    logger.Errorf(texts::kStreamCallFailedLog, stream.error());
    co_return fail(Error::wrap(texts::kStreamCallFailed, stream.error()));
  }
  co_return stream;
}

// Not a coroutine itself: the request goes to the frame that opens the stream, which ends there.
boost::asio::awaitable<Status> LLMSolveService::SolveStream(ContextPtr ctx, std::string item,
                                                            SolveRequest request,
                                                            StreamCallback onContent,
                                                            StreamCallback onReasoning) const {
  return relay(openStream(std::move(ctx), std::move(item), std::move(request)),
               std::move(onContent), std::move(onReasoning));
}

boost::asio::awaitable<Status> LLMSolveService::relay(
    boost::asio::awaitable<Result<llm::ChatStream>> opening, StreamCallback onContent,
    StreamCallback onReasoning) const {
  auto stream = co_await std::move(opening);
  if (!stream) co_return fail(stream.error());

  logger.Debug(texts::kStreamReceiving);
  auto delivered = co_await relayFragments(*stream, onContent, onReasoning);
  if (!delivered) {
    logger.Errorf(texts::kStreamRecvFailedLog, delivered.error());
    stream->Close();
    co_return fail(Error::wrap(texts::kStreamRecvFailed, delivered.error()));
  }
  logger.Infof(texts::kStreamDone, *delivered);
  stream->Close();
  co_return Status{};
}

}  // namespace brisel::services
