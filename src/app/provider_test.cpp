// The connection test of one provider: a single "Hi" through a freshly built model.

#include <chrono>
#include <exception>

#include "app/app.hpp"
#include "app/engine_call.hpp"
#include "app/texts.hpp"
#include "llm/chat_model.hpp"

namespace brisel::app {

namespace {

constexpr auto kTestLimit = std::chrono::seconds(600);

TestResult askHi(const server::Dependencies& deps, const ContextPtr& ctx,
                 const config::ProviderConfig& provider) {
  auto model = llm::CreateChatModel(deps.client, ctx, provider);
  if (!model) return {false, model.error().message(), {}};
  std::vector<llm::Message> messages{llm::Message::User(std::string(texts::kTestPrompt))};
  auto reply = runOnEngine(deps.engine, (*model)->Generate(ctx, std::move(messages)));
  if (!reply) return {false, reply.error().message(), {}};
  return {true, {}, std::move(reply->content)};
}

}  // namespace

// Uses the given record as it is (the stored configuration is not involved), logs nothing and
// takes no lock, so it may run while the service runs.
TestResult App::TestProvider(const config::ProviderConfig& provider) const {
  auto limited = Context::withTimeout(ctx, kTestLimit);
  TestResult result;
  try {
    result = askHi(deps, limited, provider);
  } catch (const std::exception& e) {
    result = {false, e.what(), {}};
  }
  limited->cancel();
  return result;
}

}  // namespace brisel::app
