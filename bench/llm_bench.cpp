// The chat-model client's cost per streamed fragment (parsing alone, and parse plus delivery over
// loopback from the fake provider), and what a kept-alive connection saves per request.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "http/client/client.hpp"
#include "http/sse.hpp"
#include "llm/chat_model.hpp"
#include "llm/wire.hpp"
#include "support/fake_provider.hpp"
#include "support/run_sync.hpp"
#include "support/tls_server.hpp"

namespace brisel {
namespace {

constexpr int kFragments = 2000;
constexpr const char* kPath = "/v1/chat/completions";

// A typical fragment: a few characters of content, every other one with reasoning.
std::vector<fake::Chunk> chunks() {
  std::vector<fake::Chunk> out;
  for (int i = 0; i < kFragments; ++i) {
    out.push_back({.reasoning = i % 2 ? "" : "想一想", .content = "答案的一部分"});
  }
  return out;
}

// SSE parsing and chunk decoding of an in-memory stream, per fragment.
void ParseFragment(benchmark::State& state) {
  std::string body;
  for (const auto& c : chunks()) body += "data: " + fake::chunkJson(c) + "\n\n";
  for (auto _ : state) {
    http::sse::Parser parser;
    parser.feed(body);
    int fragments = 0;
    while (auto event = parser.next()) {
      auto decoded = llm::wire::decodeEvent(*event);
      fragments += decoded && decoded->kind == llm::wire::StreamEvent::Kind::fragment;
    }
    benchmark::DoNotOptimize(fragments);
  }
  state.SetItemsProcessed(state.iterations() * kFragments);
}
BENCHMARK(ParseFragment)->Unit(benchmark::kMicrosecond);

// CPU time of the whole process (every thread: caller, engine and the fake provider).
double processCpuMicros() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto micros = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

boost::asio::awaitable<int> drainStream(std::shared_ptr<llm::ChatModel> model) {
  std::vector<llm::Message> messages = {llm::Message::User("q")};
  auto stream = co_await model->Stream(Context::background(), std::move(messages));
  int fragments = 0;
  if (!stream) co_return fragments;
  while (auto fragment = co_await stream->Recv()) ++fragments;
  co_return fragments;
}

// A whole streamed reply from the fake provider on loopback, per fragment: request, reading,
// parsing and handing each fragment to the caller's coroutine. Argument 1: one write (and so one
// read) per fragment, as a provider flushes each event; 0: the whole reply in one write, which
// leaves mostly the client's parse and delivery.
void StreamFragment(benchmark::State& state) {
  auto answer = fake::stream(chunks());
  if (state.range(0) == 0) {
    std::string all;
    for (const auto& piece : answer.body) all += piece.bytes;
    answer.body = {{std::chrono::milliseconds(0), all}};
  }
  fake::FakeProvider provider;
  provider.on(kPath, answer);
  auto model = llm::NewOpenAIModel(fake::testClient(), provider.url() + "/v1", "k", "m");
  const double cpuBefore = processCpuMicros();
  for (auto _ : state) {
    if (fake::runSync(drainStream(model)) != kFragments) state.SkipWithError("fragments lost");
  }
  const double fragments = static_cast<double>(state.iterations()) * kFragments;
  state.counters["process_cpu_us_per_fragment"] = (processCpuMicros() - cpuBefore) / fragments;
  state.SetItemsProcessed(state.iterations() * kFragments);
  state.SetLabel(state.range(0) ? "one write per fragment" : "whole reply in one write");
}
BENCHMARK(StreamFragment)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void getOnce(benchmark::State& state, http::Client& client, const std::string& url) {
  auto r = fake::runSync(client.fetch(Context::background(), http::ClientRequest{.url = url}));
  if (!r || r->status != 200) state.SkipWithError(r ? "status" : r.error().message().c_str());
}

// A small request on a kept-alive connection against one on a new connection each time.
void PlainRequest(benchmark::State& state) {
  const bool reuse = state.range(0) != 0;
  fake::FakeProvider provider;
  provider.on("/ping", fake::plain(200, "text/plain", "pong"));
  http::Client client(fake::testEngine(),
                      http::ClientOptions{.maxIdlePerHost = reuse ? 16u : 0u});
  for (auto _ : state) getOnce(state, client, provider.url() + "/ping");
  state.SetLabel(reuse ? "kept-alive connection" : "new TCP connection each time");
}
BENCHMARK(PlainRequest)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same over TLS on a new connection each time (the server closes after each answer): the
// handshake is what the pool saves on every consecutive call to an https provider.
void TlsRequestNewConnection(benchmark::State& state) {
  fake::TlsServer server;
  if (!server.ready()) {
    state.SkipWithError("openssl s_server did not start");
    return;
  }
  http::Client client(fake::testEngine(),
                      http::ClientOptions{.extraCaFile = server.certificate()});
  const auto url = "https://localhost:" + std::to_string(server.port()) + "/";
  for (auto _ : state) getOnce(state, client, url);
  state.SetLabel("TLS handshake + request");
}
BENCHMARK(TlsRequestNewConnection)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace brisel
