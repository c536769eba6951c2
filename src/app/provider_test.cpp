// The connection test of one provider: a single "Hi" through a freshly built model. It waits on
// the network engine, not on a bridge worker, so tests against a provider that never answers
// leave the other bound methods free.

#include <algorithm>
#include <chrono>
#include <exception>

#include "app/app.hpp"
#include "app/provider_tests.hpp"
#include "app/texts.hpp"
#include "llm/chat_model.hpp"

namespace brisel::app {

namespace asio = boost::asio;

namespace {

// Reasoning models may think for minutes before their first word.
constexpr auto kTestLimit = std::chrono::seconds(600);

asio::awaitable<TestResult> askHi(http::Client& client, ContextPtr ctx,
                                  config::ProviderConfig provider) {
  auto model = llm::CreateChatModel(client, ctx, provider);
  if (!model) co_return TestResult{false, model.error().message(), {}};
  std::vector<llm::Message> messages{llm::Message::User(std::string(texts::kTestPrompt))};
  auto generate = (*model)->Generate(ctx, std::move(messages));
  auto reply = co_await std::move(generate);
  if (!reply) co_return TestResult{false, reply.error().message(), {}};
  co_return TestResult{true, {}, std::move(reply->content)};
}

// Holds copies of everything it uses: the controller may go while a test waits.
asio::awaitable<TestResult> runTest(http::Client& client, ContextPtr parent,
                                    std::shared_ptr<ProviderTests> tests,
                                    config::ProviderConfig provider) {
  auto limited = Context::withTimeout(parent, kTestLimit);
  auto test = tests->begin(limited);
  TestResult result;
  try {
    auto ask = askHi(client, test, std::move(provider));
    result = co_await std::move(ask);
  } catch (const std::exception& e) {
    result = {false, e.what(), {}};
  }
  tests->finish(test);
  const bool cancelled = test->done() && !limited->done();
  limited->cancel();
  if (!result.success && cancelled) result = {false, std::string(texts::kTestCancelled), {}};
  co_return result;
}

}  // namespace

ContextPtr ProviderTests::begin(const ContextPtr& parent) {
  auto test = Context::withCancel(parent);
  std::lock_guard lock(mu_);
  running_.push_back(test);
  return test;
}

void ProviderTests::finish(const ContextPtr& test) {
  std::lock_guard lock(mu_);
  std::erase(running_, test);
}

void ProviderTests::cancelAll() {
  std::vector<ContextPtr> ending;
  {
    std::lock_guard lock(mu_);
    ending.swap(running_);
  }
  for (const auto& test : ending) test->cancel();
}

// Uses the given record as it is (the stored configuration is not involved), logs nothing and
// takes no lock, so it may run while the service runs.
asio::awaitable<TestResult> App::TestProvider(config::ProviderConfig provider) const {
  return runTest(deps.client, ctx, tests, std::move(provider));
}

void App::CancelTest() { tests->cancelAll(); }

}  // namespace brisel::app
