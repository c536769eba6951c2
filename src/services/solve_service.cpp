#include "services/solve_service.hpp"

#include "core/utf8.hpp"
#include "logger/events_logger.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"

namespace brisel::services {

namespace {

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

LLMSolveService::LLMSolveService(std::shared_ptr<llm::ChatModel> chatModel, std::string modelName,
                                 std::string llmProvider, std::string thinkingMode)
    : chatModel(std::move(chatModel)),
      modelName(std::move(modelName)),
      llmProvider(std::move(llmProvider)),
      thinkingMode(std::move(thinkingMode)) {}

boost::asio::awaitable<Result<SolveResponse>> LLMSolveService::Solve(ContextPtr ctx,
                                                                     std::string item,
                                                                     SolveRequest request) const {
  auto sc = prepareSolve(item, request);
  if (!sc) co_return fail(sc.error());
  appLogger().Infof(texts::kSolveStart, sc->discipline, sc->item, modelName);
  auto option = ThinkingOption(llmProvider, thinkingMode);

  Result<llm::Reply> reply;
  if (sc->useVision && !sc->imageData.empty()) {
    appLogger().Debug(texts::kSolveImageMode);
    reply = co_await callWithImage(std::move(ctx), std::move(sc->systemPrompt),
                                   std::move(sc->userPrompt), std::move(sc->imageData),
                                   std::move(option));
  } else {
    appLogger().Debug(texts::kSolveTextMode);
    reply = co_await callTextOnly(std::move(ctx), std::move(sc->systemPrompt),
                                  std::move(sc->userPrompt), std::move(option));
  }
  if (!reply) {
    appLogger().Errorf(texts::kSolveCallFailedLog, reply.error());
    co_return fail(Error::wrap(texts::kSolveCallFailed, reply.error()));
  }

  SolveResponse response;
  response.topic = utf8::trimSpace(reply->content);
  appLogger().Infof(texts::kSolveDone, response.topic.size());
  co_return response;
}

boost::asio::awaitable<Status> LLMSolveService::SolveStream(ContextPtr ctx, std::string item,
                                                            SolveRequest request,
                                                            StreamCallback onContent,
                                                            StreamCallback onReasoning) const {
  auto sc = prepareSolve(item, request);
  if (!sc) co_return fail(sc.error());
  appLogger().Infof(texts::kStreamStart, sc->discipline, sc->item, modelName);
  auto messages = co_await buildMessages(std::move(*sc));
  if (!messages) co_return fail(messages.error());

  auto option = ThinkingOption(llmProvider, thinkingMode);
  LogLLMCall(texts::kStreamRefType, llmProvider, modelName);
  auto stream = co_await chatModel->Stream(std::move(ctx), std::move(*messages), std::move(option));
  if (!stream) {
    appLogger().Errorf(texts::kStreamCallFailedLog, stream.error());
    co_return fail(Error::wrap(texts::kStreamCallFailed, stream.error()));
  }

  appLogger().Debug(texts::kStreamReceiving);
  auto delivered = co_await relayFragments(*stream, onContent, onReasoning);
  if (!delivered) {
    appLogger().Errorf(texts::kStreamRecvFailedLog, delivered.error());
    stream->Close();
    co_return fail(Error::wrap(texts::kStreamRecvFailed, delivered.error()));
  }
  appLogger().Infof(texts::kStreamDone, *delivered);
  stream->Close();
  co_return Status{};
}

}  // namespace brisel::services
