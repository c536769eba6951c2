/*
 * Drives the HTTP client against servers started by the tests and checks both what the caller gets
 * and what the server saw. Most exchanges go through a blocking helper; coroutines of their own
 * cover piecewise reading and cancellation. Pooling is judged from the server's side: the count of
 * accepted connections shows whether one was reused, and waiting for closed ones shows that it was
 * let go. Those counts add up over a test, so the order of requests matters. The last tests cover
 * certificate checks and the loading of an extra CA file.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "core/engine.hpp"
#include "http/client/client.hpp"
#include "support/fake_provider.hpp"
#include "support/run_sync.hpp"
#include "support/tls_server.hpp"

namespace brisel::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using fake::Answer;
using fake::FakeProvider;
using std::chrono::milliseconds;
using fake::runSync;

// Blocks the test until the exchange is over. With the default options redirects are not followed;
// a test that needs a limit, a cap or a context of its own passes it in.
Result<ClientResponse> get(Client& client, const std::string& url, ExchangeOptions options = {},
                           ContextPtr ctx = Context::background()) {
  return runSync(client.fetch(
      ctx, ClientRequest{.method = "GET", .url = url, .headers = {}, .body = {}}, options));
}

TEST(HttpClient, ReadsBodiesOfEveryFraming) {
  FakeProvider fake;
  const std::string big(200 * 1024, 'x');
  auto chunked = fake::sse({{0ms, "a"}, {1ms, "bc"}, {0ms, big}});
  auto closing = fake::plain(200, "text/plain", "until the end");
  // With this framing nothing announces the length: the peer's close is what ends the body.
  closing.framing = fake::Answer::Framing::until_close;
  fake.on("/length", fake::plain(200, "text/plain", big));
  fake.on("/chunked", chunked);
  fake.on("/close", closing);
  fake.on("/empty", fake::plain(204, "", ""));
  Client client(fake::testEngine());
  const std::tuple<const char*, int, std::string> cases[] = {
      {"/length", 200, big},
      {"/chunked", 200, "abc" + big},
      {"/close", 200, "until the end"},
      {"/empty", 204, ""},
  };
  for (const auto& [path, status, body] : cases) {
    auto r = get(client, fake.url() + path);
    ASSERT_TRUE(r) << path << ": " << r.error().message();
    EXPECT_EQ(r->status, status) << path;
    EXPECT_EQ(r->body, body) << path;
  }
}

// Reads a body piece by piece, pausing after each so the client's loop runs on with no read
// pending; gives what came and how it ended.
asio::awaitable<std::pair<std::string, Status>> readPausing(Client& client, std::string url,
                                                             milliseconds pause) {
  // The address is taken by value, so it lives in the coroutine's frame across every suspension
  // and not in a temporary of the caller.
  const ClientRequest request{.url = std::move(url)};
  auto stream = co_await client.open(Context::background(), request);
  if (!stream) co_return std::pair{std::string(), Status(fail(stream.error()))};
  std::string got;
  // An empty piece marks a proper end and an error a broken one. Either way the bytes gathered so
  // far are returned, so a test can check that a cut body lost nothing that had arrived.
  for (;;) {
    auto piece = co_await stream->read();
    if (!piece) co_return std::pair{got, Status(fail(piece.error()))};
    if (piece->empty()) co_return std::pair{got, Status{}};
    got += *piece;
    co_await sleepFor(Context::background(), pause);
  }
}

// Whenever the rest of a body and the peer's close come (with the last bytes, or while no read is
// pending), the body still ends, cut or whole, and a connection read to its end is reused.
TEST(HttpClient, ABodyEndsWheneverItsLastBytesAndThePeersCloseCome) {
  FakeProvider fake;
  // A gap of 0 ms sends the last byte right behind the first; 20 ms makes it arrive while the
  // reader sleeps.
  auto framed = [](Answer::Framing framing, Answer::Ending ending, milliseconds gap) {
    auto answer = fake::sse({{0ms, "a"}, {gap, "b"}});
    answer.framing = framing;
    answer.ending = ending;
    return answer;
  };
  using F = Answer::Framing;
  using E = Answer::Ending;
  // The flag tells whether the body counts as whole. A chunked body cut before its final chunk is
  // an error, while for one that runs until close the same close is the regular end.
  const std::tuple<const char*, Answer, bool> cases[] = {
      {"/cut-with-last", framed(F::chunked, E::cut, 0ms), false},
      {"/cut-while-paused", framed(F::chunked, E::cut, 20ms), false},
      {"/close-with-last", framed(F::until_close, E::complete, 0ms), true},
      {"/close-while-paused", framed(F::until_close, E::complete, 20ms), true},
      {"/whole-while-paused", framed(F::chunked, E::complete, 20ms), true},
  };
  for (const auto& [path, answer, whole] : cases) fake.on(path, answer);
  Client client(fake::testEngine());
  for (const auto& [path, answer, whole] : cases) {
    SCOPED_TRACE(path);
    // The 50 ms pause is longer than the 20 ms gap, so in the paused cases the last byte and the
    // ending come with no read pending.
    auto [got, ended] = runSync(readPausing(client, fake.url() + path, 50ms));
    EXPECT_EQ(got, "ab");
    EXPECT_EQ(bool(ended), whole);
  }
  // The last case left a whole chunked body read to its end, so its connection is idle in the
  // pool. Asking again must not raise the count.
  const auto accepted = fake.connectionsAccepted();
  ASSERT_TRUE(runSync(readPausing(client, fake.url() + "/whole-while-paused", 0ms)).second);
  EXPECT_EQ(fake.connectionsAccepted(), accepted);
}

TEST(HttpClient, KeepsConnectionsAliveUnlessToldOtherwise) {
  FakeProvider fake;
  auto closing = fake::plain(200, "text/plain", "bye");
  closing.framing = fake::Answer::Framing::until_close;
  auto dropping = fake::plain(200, "text/plain", "dropped after");
  dropping.ending = fake::Answer::Ending::cut;
  fake.on("/keep", fake::plain(200, "text/plain", "kept"));
  fake.on("/close", closing);
  fake.on("/drop", dropping);

  Client pooled(fake::testEngine());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(get(pooled, fake.url() + "/keep"));
  // The requests run one after another, so the connection is back in the pool before the next one
  // looks for it.
  EXPECT_EQ(fake.connectionsAccepted(), 1u);

  Client unpooled(fake::testEngine(), ClientOptions{.maxIdlePerHost = 0});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(get(unpooled, fake.url() + "/keep"));
  // With no idle connections allowed, each of the two requests opens its own: 1 + 2 = 3.
  EXPECT_EQ(fake.connectionsAccepted(), 3u);

  // "Connection: close" is honoured; a kept connection the server dropped is replaced.
  ASSERT_TRUE(get(pooled, fake.url() + "/close"));
  ASSERT_TRUE(get(pooled, fake.url() + "/drop"));
  ASSERT_TRUE(fake.waitForClosedConnections(3));
  auto after = get(pooled, fake.url() + "/keep");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->body, "kept");
  // The request for /close went over the first pooled connection and used it up, /drop opened the
  // fourth, and the last request had to open the fifth.
  EXPECT_EQ(fake.connectionsAccepted(), 5u);
}

// A pooled connection is reused only from the event loop it was made on: from another, every read
// of it would complete there and be handed over.
TEST(HttpClient, ReusesPooledConnectionsOnlyOnTheirOwnLoop) {
  FakeProvider fake;
  fake.on("/keep", fake::plain(200, "text/plain", "kept"));
  Engine engine(2);
  Client client(engine);
  const std::array loops = {engine.nextExecutor(), engine.nextExecutor()};
  // The steps below mean something only if the two executors differ.
  ASSERT_NE(loops[0], loops[1]);
  auto getOn = [&](const Engine::executor_type& loop) {
    auto op = client.fetch(Context::background(),
                           ClientRequest{.method = "GET", .url = fake.url() + "/keep", .headers = {},
                                         .body = {}},
                           ExchangeOptions{});
    // Spawned on the given loop while the test thread blocks on the future, so the loop must be
    // run by the engine's own threads.
    return asio::co_spawn(loop, std::move(op), asio::use_future).get();
  };
  // Each step gives the loop to use and the connections accepted by then. The first use of loop 0
  // and of loop 1 opens one each, giving 1 and then 2; the later steps go back to both loops and
  // the count stays at 2.
  const struct {
    int loop;
    std::size_t accepted;
  } steps[] = {{0, 1}, {0, 1}, {1, 2}, {0, 2}, {1, 2}};
  for (const auto& step : steps) {
    auto r = getOn(loops[static_cast<std::size_t>(step.loop)]);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(fake.connectionsAccepted(), step.accepted) << "on loop " << step.loop;
  }
  client.closeIdle();
}

// Descriptors this process holds open.
std::size_t openDescriptors() {
  // The iterator holds a descriptor of its own while it counts. That adds the same to each call,
  // so two counts can be compared, but a single one is not exact. The path exists on Linux.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST(HttpClient, ClosesIdleConnectionsAfterTheLimitAndWhenAsked) {
  struct Case {
    std::string name;
    ClientOptions options;
    bool closeIdle;
  };
  // The first case closes by the timer alone, with a limit short enough to wait for. The second
  // keeps the default limit, so the close has to come from the explicit call.
  const std::vector<Case> cases = {
      {"after the idle limit", ClientOptions{.idleTimeout = 20ms}, false},
      {"when the client is told to", ClientOptions{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProvider fake;
    fake.on("/keep", fake::plain(200, "text/plain", "kept"));
    Client client(fake::testEngine(), c.options);
    ASSERT_TRUE(get(client, fake.url() + "/keep"));
    if (c.closeIdle) client.closeIdle();
    EXPECT_TRUE(fake.waitForClosedConnections(1));
  }
}

// A pooled connection that its peer closes is closed here too, not left half-closed.
TEST(HttpClient, ClosesAnIdleConnectionItsPeerClosed) {
  FakeProvider fake;
  auto dropping = fake::plain(200, "text/plain", "dropped after");
  dropping.ending = fake::Answer::Ending::cut;
  fake.on("/drop", dropping);
  fake.on("/keep", fake::plain(200, "text/plain", "kept"));
  Client client(fake::testEngine());
  // A first exchange, closed again, so that what the process opens once is open already.
  ASSERT_TRUE(get(client, fake.url() + "/keep"));
  // Without this the connection would be counted in the number taken below, and the next request
  // would reuse it instead of opening one.
  client.closeIdle();
  ASSERT_TRUE(fake.waitForClosedConnections(1));
  const auto before = openDescriptors();
  ASSERT_TRUE(get(client, fake.url() + "/drop"));
  ASSERT_TRUE(fake.waitForClosedConnections(2));
  // The server's close is seen before this side has necessarily closed its own end, so the count
  // is polled, for up to 1000 × 10 ms = 10 s. The check after the loop is what fails the test.
  for (int i = 0; i < 1000 && openDescriptors() > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(openDescriptors(), before);
}

// Beyond the cap on idle connections in all, the one idle longest goes.
TEST(HttpClient, KeepsAtMostTheCapOfIdleConnections) {
  std::array<FakeProvider, 3> fakes;
  for (auto& fake : fakes) fake.on("/keep", fake::plain(200, "text/plain", "kept"));
  // Each provider is a host of its own to the pool, so the cap in all is what applies. When the
  // third connection goes idle there would be three, and the first, idle longest, is closed.
  Client client(fake::testEngine(), ClientOptions{.maxIdle = 2});
  for (auto& fake : fakes) ASSERT_TRUE(get(client, fake.url() + "/keep"));
  EXPECT_TRUE(fakes[0].waitForClosedConnections(1));
  for (auto* fake : {&fakes[1], &fakes[2]}) ASSERT_TRUE(get(client, fake->url() + "/keep"));
  // Still one each: the second round found both connections in the pool.
  EXPECT_EQ(fakes[1].connectionsAccepted(), 1u);
  EXPECT_EQ(fakes[2].connectionsAccepted(), 1u);
}

TEST(HttpClient, CapsTheBodyByCuttingOrFailing) {
  FakeProvider fake;
  fake.on("/big", fake::plain(200, "image/png", std::string(100000, 'b')));
  fake.on("/slow", fake::slowImage(std::string(30000, 's'), "image/png", 3, 1ms));
  Client client(fake::testEngine());
  // With cutting on, reaching the cap is a success and the body is its first 1000 bytes; with it
  // off, as further down, a longer body is an error and no part is returned.
  auto cut = get(client, fake.url() + "/big", {.maxBody = 1000, .cutBody = true});
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->body, std::string(1000, 'b'));
  auto slowCut = get(client, fake.url() + "/slow", {.maxBody = 15000, .cutBody = true});
  ASSERT_TRUE(slowCut);
  EXPECT_EQ(slowCut->body, std::string(15000, 's'));
  // The cap is inclusive: 100000 bytes pass a cap of 100000 and fail one of 99999.
  auto exact = get(client, fake.url() + "/big", {.maxBody = 100000});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 100000u);
  auto over = get(client, fake.url() + "/big", {.maxBody = 99999});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "GET " + fake.url() + "/big: response body larger than 99999 bytes");
}

TEST(HttpClient, FollowsRedirectsWhenAskedUpToTheLimit) {
  FakeProvider fake;
  fake.on("/img.png", fake::image("PNG", "image/png"));
  // Covers three forms of Location. The relative one resolves against /a/start to /a/next?x=1, the
  // second has its dot segment removed and becomes /abs, and the third is a full address. With the
  // image that makes four requests.
  fake.on("/a/start", fake::redirect(302, "next?x=1"));
  fake.on("/a/next", fake::redirect(301, "/b/../abs"));
  fake.on("/abs", fake::redirect(307, fake.url() + "/img.png"));
  for (int i = 0; i < 11; ++i) {
    fake.on(fmt::format("/loop{}", i), fake::redirect(308, fmt::format("/loop{}", i + 1)));
  }
  // Replaces the redirect the loop set for this path, so the chain runs from /loop0 to /loop10 and
  // takes exactly ten redirects.
  fake.on("/loop10", fake::image("END", "image/png"));
  fake.on("/loop11", fake::image("END", "image/png"));
  Client client(fake::testEngine());

  auto followed = get(client, fake.url() + "/a/start", {.maxRedirects = 10});
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->body, "PNG");
  EXPECT_EQ(followed->header("content-type"), "image/png");
  auto paths = fake.requests();
  ASSERT_EQ(paths.size(), 4u);
  EXPECT_EQ(paths[1].target, "/a/next?x=1");
  EXPECT_EQ(paths[2].target, "/abs");

  // Without a redirect limit in the options the 302 itself is the answer, with Location as the
  // server sent it.
  auto notFollowed = get(client, fake.url() + "/a/start");
  ASSERT_TRUE(notFollowed);
  EXPECT_EQ(notFollowed->status, 302);
  EXPECT_EQ(notFollowed->header("Location"), "next?x=1");

  auto tenHops = get(client, fake.url() + "/loop0", {.maxRedirects = 10});
  ASSERT_TRUE(tenHops);
  EXPECT_EQ(tenHops->body, "END");
  // The same chain of ten redirects against a limit of nine, so it stops one short of the image.
  auto elevenHops = get(client, fake.url() + "/loop0", {.maxRedirects = 9});
  ASSERT_FALSE(elevenHops);
  EXPECT_EQ(elevenHops.error().message(), "GET " + fake.url() + "/loop0: stopped after 9 redirects");
}

TEST(HttpClient, SeeOtherTurnsAPostIntoAGetWithoutBody) {
  FakeProvider fake;
  fake.on("/form", fake::redirect(303, "/result"));
  fake.on("/result", fake::plain(200, "text/plain", "done"));
  Client client(fake::testEngine());
  // After a 303 the result is fetched with GET. The body is dropped, and the Content-Type that
  // described it must go too.
  auto r = runSync(client.fetch(Context::background(),
                                ClientRequest{.method = "POST",
                                        .url = fake.url() + "/form",
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = "{}"},
                                {.maxRedirects = 10}));
  ASSERT_TRUE(r);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("Content-Type"), "");
}

TEST(HttpClient, TimeLimitEndsAStalledExchangeAndClosesItsConnection) {
  FakeProvider fake;
  fake.on("/stall", fake::stall());
  fake.on("/stall-body", fake::streamStall({{.content = "x"}}));
  Client client(fake::testEngine());
  // One path stalls before it answers, the other after part of the body, so the limit has to cover
  // the whole exchange and not just the wait for the headers.
  for (const char* path : {"/stall", "/stall-body"}) {
    auto r = get(client, fake.url() + path, {.timeLimit = 50ms});
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().is(ErrorKind::deadline_exceeded)) << r.error().message();
    EXPECT_EQ(r.error().message(), "GET " + fake.url() + path + ": context deadline exceeded");
  }
  // A connection given up halfway can't go back to the pool: the rest of its answer could be read
  // as the reply to a later request.
  EXPECT_TRUE(fake.waitForClosedConnections(2));
}

TEST(HttpClient, AnEndedContextStopsBeforeAnyTraffic) {
  FakeProvider fake;
  fake.on("/x", fake::plain(200, "text/plain", "x"));
  // The context is cancelled before the call, so the fetch has to look at it before it connects or
  // sends.
  auto ctx = Context::withCancel(Context::background());
  ctx->cancel();
  Client client(fake::testEngine());
  auto r = get(client, fake.url() + "/x", {}, ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ErrorKind::cancelled));
  EXPECT_TRUE(fake.requests().empty());
}

// Two exchanges in a row in one coroutine.
asio::awaitable<std::pair<Result<ClientResponse>, Result<ClientResponse>>> oneThenAnother(
    Client& client, std::string first, std::string second) {
  ClientRequest request{.url = std::move(first)};
  auto a = co_await client.fetch(Context::background(), request);
  request.url = std::move(second);
  // Runs even when the first fetch failed. Both outcomes must come back as values; an exception
  // from the first would leave the coroutine before this line.
  auto b = co_await client.fetch(Context::background(), request);
  co_return std::pair{std::move(a), std::move(b)};
}

TEST(HttpClient, ACancelledCallerEndsItsExchangeAndStartsNoOther) {
  FakeProvider fake;
  fake.on("/stall", fake::stall());
  fake.on("/stall-body", fake::streamStall({{.content = "x"}}));
  fake.on("/x", fake::plain(200, "text/plain", "x"));
  Client client(fake::testEngine());
  std::size_t requested = 0;
  for (const char* path : {"/stall", "/stall-body"}) {
    SCOPED_TRACE(path);
    fake::CancellableRun run(oneThenAnother(client, fake.url() + path, fake.url() + "/x"));
    // Waiting until the server has the request makes the cancel land in a running exchange and not
    // before it. The count grows by one for each path, as the follow-up request must not arrive.
    ASSERT_TRUE(fake.waitForRequests(++requested));
    run.cancel();
    auto [first, second] = run.get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message(), "GET " + fake.url() + path + ": context canceled");
    EXPECT_TRUE(first.error().is(ErrorKind::cancelled));
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().is(ErrorKind::cancelled)) << second.error().message();
    // The same number serves for connections: each cancelled exchange closes its own, so the next
    // path opens a new one.
    EXPECT_TRUE(fake.waitForClosedConnections(requested));
  }
  // Two in all, one for each stalled path; /x was never asked for.
  EXPECT_EQ(fake.requests().size(), requested);
}

TEST(HttpClient, ReportsWhatCannotBeReached) {
  std::string url;
  {
    // The provider lives just for this block, which yields an address where nothing listens any
    // more.
    FakeProvider gone;
    url = gone.url() + "/x";
  }
  Client client(fake::testEngine());
  // Just the start of each message is compared, since the port and the system's reason after it
  // vary.
  const std::pair<std::string, std::string> cases[] = {
      {"gopher://127.0.0.1/", "GET gopher://127.0.0.1/: unsupported protocol scheme \"gopher\""},
      {url, "GET " + url + ": connect 127.0.0.1:"},
  };
  for (const auto& [target, prefix] : cases) {
    auto r = get(client, target);
    ASSERT_FALSE(r) << target;
    EXPECT_TRUE(r.error().message().starts_with(prefix)) << r.error().message();
  }
}

TEST(HttpClientTls, VerifiesTheCertificateAndTheHostName) {
  fake::TlsServer server;
  ASSERT_TRUE(server.ready());
  const auto byName = fmt::format("https://localhost:{}/", server.port());
  const auto byAddress = fmt::format("https://127.0.0.1:{}/", server.port());

  // This client has no extra CA file, so the self-signed certificate must be turned down even
  // though the host name is right.
  Client systemStore(fake::testEngine());
  auto rejected = get(systemStore, byName);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().message(),
            "GET " + byName +
                ": TLS handshake with localhost: certificate verification failed: "
                "self-signed certificate");

  Client trusting(fake::testEngine(), ClientOptions{.extraCaFile = server.certificate()});
  auto accepted = get(trusting, byName);
  ASSERT_TRUE(accepted) << accepted.error().message();
  EXPECT_EQ(accepted->status, 200);
  EXPECT_NE(accepted->body.find("s_server"), std::string::npos) << accepted->body;

  // Same server and same trusted certificate, reached by address. Trust alone is not enough: the
  // certificate must also match the host in the URL.
  auto wrongName = get(trusting, byAddress);
  ASSERT_FALSE(wrongName);
  EXPECT_EQ(wrongName.error().message(),
            "GET " + byAddress +
                ": TLS handshake with 127.0.0.1: certificate verification failed: "
                "IP address mismatch");
}

// The TLS context is made by the first exchange; an extra CA file it cannot load fails that
// exchange and every later one, before any traffic.
TEST(HttpClientTls, AnUnloadableExtraCaFileFailsEveryExchange) {
  FakeProvider fake;
  fake.on("/ping", fake::plain(200, "text/plain", "pong"));
  Client client(fake::testEngine(), ClientOptions{.extraCaFile = "/nonexistent/ca.pem"});
  const auto url = fake.url() + "/ping";
  // The second attempt shows that the failure is kept: a context left half made by the first must
  // not let a later exchange through.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto r = get(client, url);
    ASSERT_FALSE(r) << "attempt " << attempt;
    // The message names the file at fault; the reason after it is left open.
    EXPECT_TRUE(r.error().message().starts_with("GET " + url + ": /nonexistent/ca.pem: "))
        << r.error().message();
  }
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace brisel::http
