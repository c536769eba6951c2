// Start, stop and status of the API service, the provider choice as the fake provider sees it,
// the provider test, and the access records that reach the page.

#include "support/fake_provider.hpp"
#include "host_fixture.hpp"

namespace brisel::app::testing {
namespace {

// A one-pixel PNG, as the OCR endpoint takes it.
constexpr std::string_view kPixel =
    "data:image/"
    "png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg"
    "==";

// One fake stands in for two providers, told apart by the first part of the path: a request under
// /a/ was meant for provider a, one under /b/ for provider b. Each answers with its own text, and
// the tests read back from the fake which provider and model the service chose.
class ServiceMethodsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    for (std::string name : {"a", "b"}) {
      upstream.on("/" + name + "/v1/chat/completions", fake::reply("from " + name));
    }
    servicePort = freePort();
    ASSERT_TRUE(call("SavePort", {servicePort}).is_null());
  }

  // The base URL ends in /v1, and the client adds the rest: for "a" the request arrives at
  // /a/v1/chat/completions, the path SetUp() gave a reply. A name without a reply there, such as
  // "z", can be used to provoke an error.
  std::string fakeBase(std::string_view name) const {
    return upstream.url() + "/" + std::string(name) + "/v1";
  }
  // An empty ocrModel means the main model also does the OCR.
  bj::object providerA(bool enabled, bool isDefault, std::string ocrModel = "") const {
    return providerRecord("a", "openai", "key-a", fakeBase("a"), "model-a", enabled, isDefault,
                          std::move(ocrModel));
  }
  bj::object providerB(bool enabled, bool isDefault, std::string ocrModel = "") const {
    return providerRecord("b", "openai", "key-b", fakeBase("b"), "model-b", enabled, isDefault,
                          std::move(ocrModel));
  }

  bj::object status() const { return call("GetServiceStatus").as_object(); }

  // Asks for the status until the service answers its own /health, or has stopped.
  bool waitUntilServing() const {
    // Gives up early when the service is no longer running, since further questions could not
    // succeed. Otherwise it asks up to 1000 times without a pause.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      auto now = status();
      if (now.at("local_accessible").as_bool()) return true;
      if (!now.at("running").as_bool()) return false;
    }
    return false;
  }

  // Saves the list first because the start chooses from the saved providers. A failed ASSERT ends
  // just this helper, so the calling test continues with the failure recorded. The service must be
  // stopped before this is called again, as a second start is refused.
  void start(bj::array providers) {
    ASSERT_TRUE(call("SaveProviders", {std::move(providers)}).is_null());
    ASSERT_TRUE(call("StartService").is_null());
    ASSERT_TRUE(waitUntilServing());
  }

  // An exchange with the API service, or status 0 when nobody listens.
  Reply api(std::string_view path, const bj::value& body = nullptr) const {
    // A null body leaves the default options, a plain GET; any other value, even an empty object,
    // is sent as a JSON POST.
    FetchOptions options;
    if (!body.is_null()) {
      options = {.method = "POST",
                 .headers = {"Content-Type: application/json"},
                 .body = jsonEncode(body)};
    }
    return tryFetch("http://127.0.0.1:" + std::to_string(servicePort) + std::string(path), options);
  }

  // The model names the fake saw, per chat-completions path, in arrival order.
  std::vector<std::pair<std::string, std::string>> modelCalls() const {
    // Reads "model" from each recorded request, and at() throws when it is absent. It therefore
    // suits tests whose traffic is chat completions, not a request for the model list.
    std::vector<std::pair<std::string, std::string>> calls;
    for (const auto& r : upstream.requests()) {
      calls.emplace_back(r.path, std::string(r.json.at("model").as_string()));
    }
    return calls;
  }

  fake::FakeProvider upstream;
  int servicePort = 0;
};

TEST_F(ServiceMethodsTest, StartServiceRefusesWithoutAUsableProvider) {
  struct Case {
    std::string name;
    bj::array providers;
    std::string error;
    std::string logged;
  };
  // The first two cases fail while a provider is chosen: a default that is disabled does not
  // count. The third is enabled and is chosen, so it fails a step later, when its model is created
  // without a key.
  const std::vector<Case> cases = {
      {"no providers", {}, "没有启用的提供商，请先配置", "启动服务失败: 没有启用的提供商"},
      {"only a disabled default",
       {providerA(false, true)},
       "没有启用的提供商，请先配置",
       "启动服务失败: 没有启用的提供商"},
      {"the chosen one has no key",
       {providerRecord("k", "kimi", "", "", "moonshot-v1", true, true)},
       "创建主模型失败: API key not configured",
       "创建主模型失败: API key not configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new subscription for each case, opened before the calls, so that the log line found
    // belongs to this start and not to the previous one.
    auto events = subscribe();
    ASSERT_TRUE(call("SaveProviders", {c.providers}).is_null());
    // The caller's text and the log line are checked apart because they differ when no provider is
    // enabled: the caller is also told to configure one, while the log names the failed start.
    EXPECT_EQ(callError("StartService"), c.error);
    auto logged = events->waitForLog(c.logged);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->data.at("level").as_string(), "error");
    EXPECT_FALSE(status().at("running").as_bool());
  }
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(ServiceMethodsTest, StartServiceUsesTheChosenProvidersModels) {
  struct Case {
    std::string name;
    bj::array providers;
    std::string used;       // the fake's path prefix
    std::string mainModel;  // seen by the rewrite call
    std::string ocrModel;   // seen by the OCR call
    std::string ocrLog;
  };
  // Being enabled comes first, then being the default, then the place in the list. A separate OCR
  // model is created only when its name is given and differs from the main one; the "model-b"
  // given twice counts as none.
  const std::vector<Case> cases = {
      {"the enabled default wins",
       {providerA(true, false), providerB(true, true)},
       "/b/",
       "model-b",
       "model-b",
       "OCR 使用主模型"},
      {"a disabled default is passed over",
       {providerA(false, true), providerB(true, false)},
       "/b/",
       "model-b",
       "model-b",
       "OCR 使用主模型"},
      {"else the first enabled",
       {providerA(true, false), providerB(true, false)},
       "/a/",
       "model-a",
       "model-a",
       "OCR 使用主模型"},
      {"a separate OCR model",
       {providerB(true, true, "ocr-b")},
       "/b/",
       "model-b",
       "ocr-b",
       "OCR 模型创建成功"},
      {"an OCR model equal to the main one",
       {providerB(true, true, "model-b")},
       "/b/",
       "model-b",
       "model-b",
       "OCR 使用主模型"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = subscribe();
    // The fake keeps its requests across the cases, so each case looks past the earlier ones. With
    // two calls per case, the third case starts at 4 and finds its rewrite at index 4 and its OCR
    // at 5.
    auto before = upstream.requests().size();
    start(c.providers);
    EXPECT_TRUE(events->waitForLog(c.ocrLog));
    EXPECT_TRUE(events->waitForLog("HTTP 服务启动在端口 " + std::to_string(servicePort)));

    auto rewrite = api("/api/llm/rewrite", bj::object{{"text", "原文"}});
    EXPECT_EQ(rewrite.status, 200) << rewrite.body;
    auto ocr = api("/api/llm/ocr", bj::object{{"image_data", kPixel}});
    EXPECT_EQ(ocr.status, 200) << ocr.body;

    auto calls = modelCalls();
    // Exactly two more requests also shows that starting the service and asking for its status
    // sent nothing to the provider.
    ASSERT_EQ(calls.size(), before + 2);
    // The prefix completes the path: "/b/" and "v1/chat/completions" give
    // "/b/v1/chat/completions".
    EXPECT_EQ(calls[before].first, c.used + "v1/chat/completions");
    EXPECT_EQ(calls[before].second, c.mainModel);
    EXPECT_EQ(calls[before + 1].first, c.used + "v1/chat/completions");
    EXPECT_EQ(calls[before + 1].second, c.ocrModel);
    // Needed before the next case, whose start would otherwise be refused because the service is
    // running.
    ASSERT_TRUE(call("StopService").is_null());
  }
}

TEST_F(ServiceMethodsTest, StartLogsTheProviderAndItsModels) {
  auto events = subscribe();
  start({providerB(true, true, "ocr-b")});
  for (std::string line :
       {"使用提供商: Provider b (主模型: model-b, OCR模型: ocr-b)", "正在创建主模型...",
        "主模型创建成功", "正在创建 OCR 模型: ocr-b", "OCR 模型创建成功"}) {
    EXPECT_TRUE(events->waitForLog(line)) << line;
  }
  ASSERT_TRUE(call("StopService").is_null());
  // Provider a is used for the second start so that its line cannot be confused with the one
  // logged for provider b. Without an OCR model the line ends with nothing after the colon.
  start({providerA(true, true)});
  EXPECT_TRUE(events->waitForLog("使用提供商: Provider a (主模型: model-a, OCR模型: )"));
}

TEST_F(ServiceMethodsTest, ASecondStartIsRefusedAndChangesNothing) {
  start({providerA(true, true)});
  // The refusal must leave the first service as it was, so the status, the port and a real request
  // are checked after it.
  EXPECT_EQ(callError("StartService"), "服务已在运行");
  auto now = status();
  EXPECT_TRUE(now.at("running").as_bool());
  EXPECT_EQ(now.at("port"), bj::value(servicePort));
  EXPECT_EQ(api("/health").status, 200);
}

TEST_F(ServiceMethodsTest, GetServiceStatusKeysWhileRunningAndStopped) {
  // While stopped, the answer has no url or lan_url key at all, and the port is the configured
  // one.
  EXPECT_EQ(jsonEncode(call("GetServiceStatus")),
            R"({"running":false,"port":)" + std::to_string(servicePort) +
                R"(,"local_accessible":false,"lan_accessible":false})");

  start({providerA(true, true)});
  auto running = status();
  // The keys are collected in the order they arrive, so the comparison also fixes their order.
  std::vector<std::string> keys;
  for (const auto& kv : running) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "url", "lan_url", "local_accessible",
                                            "lan_accessible"}));
  const auto portText = ":" + std::to_string(servicePort);
  EXPECT_EQ(running.at("url").as_string(), "http://localhost" + portText);
  // The host part depends on the machine, so just the scheme and the port are compared.
  std::string lan(running.at("lan_url").as_string());
  EXPECT_TRUE(lan.starts_with("http://") && lan.ends_with(portText)) << lan;
  EXPECT_TRUE(running.at("local_accessible").as_bool());
  EXPECT_TRUE(running.at("lan_accessible").as_bool());
}

// Settings count from the next start: then "local" shows and probes no LAN address, and the key
// guards the API but not /health, which the probes use.
TEST_F(ServiceMethodsTest, SettingsTakeEffectAtTheNextStart) {
  // This start uses the settings from before the save, which is what makes the difference between
  // the two starts visible.
  start({providerA(true, true)});
  bj::object locked{{"listen", "local"}, {"api_key_required", true}, {"access_key", "ak-1"}};
  ASSERT_TRUE(call("SaveSettings", {locked}).is_null());
  // The saved settings already demand a key, but the running service still answers without one.
  EXPECT_EQ(api("/ping").status, 200);
  EXPECT_TRUE(status().contains("lan_url"));

  ASSERT_TRUE(call("StopService").is_null());
  ASSERT_TRUE(call("StartService").is_null());
  ASSERT_TRUE(waitUntilServing());
  auto running = status();
  // The whole text is compared, so a lan_url key would fail the test even if its value were empty.
  EXPECT_EQ(jsonEncode(running), R"({"running":true,"port":)" + std::to_string(servicePort) +
                                     R"(,"url":"http://localhost:)" + std::to_string(servicePort) +
                                     R"(","local_accessible":true,"lan_accessible":false})");
  // The same path is asked without and with the key: 401 shows that the guard is on, and 200 that
  // the Bearer form of the saved key opens it.
  EXPECT_EQ(api("/ping").status, 401);
  EXPECT_EQ(tryFetch("http://127.0.0.1:" + std::to_string(servicePort) + "/ping",
                     {.headers = {"Authorization: Bearer ak-1"}})
                .status,
            200);
}

// With a list of allowed origins the panel's own page may still call the service (its console),
// under both names the bridge answers to; the list as stored stays the user's.
TEST_F(ServiceMethodsTest, AListOfOriginsStillAdmitsThePanel) {
  bj::object listed{{"allowed_origins", bj::array{"http://tool.example"}}};
  ASSERT_TRUE(call("SaveSettings", {listed}).is_null());
  start({providerA(true, true)});
  const auto ping = "http://127.0.0.1:" + std::to_string(servicePort) + "/ping";
  // This is the bridge's port, not the service's: the page is loaded from the bridge, so its
  // origin carries that port.
  const auto port = std::to_string(bridge->port());
  struct Case {
    std::string origin;
    long status;
    bool allowed;
  };
  // The last case has the panel's host but another port and must be refused, because an origin
  // includes its port.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port, 200, true},
      {"http://localhost:" + port, 200, true},
      {"http://tool.example", 200, true},
      {"http://127.0.0.1:1", 403, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto reply = tryFetch(ping, {.headers = {"Origin: " + c.origin}});
    EXPECT_EQ(reply.status, c.status);
    // An allowed origin is answered with its own name, not with a wildcard. For a refused one the
    // header must be absent, which is what nullopt stands for.
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"),
              c.allowed ? std::optional(c.origin) : std::nullopt);
    // The preflight must agree with the request itself: 204 where the request is allowed, 403
    // where it is not.
    auto preflight = tryFetch(ping, {.method = "OPTIONS",
                                     .headers = {"Origin: " + c.origin,
                                                 "Access-Control-Request-Method: POST"}});
    EXPECT_EQ(preflight.status, c.allowed ? 204 : 403);
  }
  // The panel's own origins are admitted without being written into the user's settings.
  EXPECT_EQ(call("GetSettings").at("allowed_origins"), (bj::array{"http://tool.example"}));
}

TEST_F(ServiceMethodsTest, StopServiceStopsARunningServiceAndIgnoresAStoppedOne) {
  auto events = subscribe();
  // Stopped: succeeds and logs nothing, so the next line is the marker's.
  ASSERT_TRUE(call("StopService").is_null());
  ASSERT_TRUE(call("SavePort", {servicePort}).is_null());
  // The first log event must be the one from SavePort. If stopping a stopped service had logged
  // anything, that line would have arrived before it.
  auto first = events->waitFor("log", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].data.at("message").as_string(),
            "端口配置已保存: " + std::to_string(servicePort));

  start({providerA(true, true)});
  ASSERT_TRUE(call("StopService").is_null());
  EXPECT_TRUE(events->waitForLog("正在停止 HTTP 服务..."));
  EXPECT_TRUE(events->waitForLog("HTTP 服务已停止"));
  EXPECT_FALSE(status().at("running").as_bool());
  // A status of 0 stands for no HTTP answer at all, as opposed to an error reply.
  EXPECT_EQ(api("/health").status, 0);  // nobody listens
  // The port must be free again once StopService has answered, so that another start can take it.
  EXPECT_EQ(call("CheckPort", {servicePort}).at("message").as_string(), "端口可用");
}

// The connections kept for the provider's next call are closed with the service, not left open
// until their idle limit.
TEST_F(ServiceMethodsTest, StopServiceClosesTheProvidersIdleConnections) {
  start({providerA(true, true)});
  EXPECT_EQ(api("/api/llm/rewrite", bj::object{{"text", "原文"}}).status, 200);
  // Makes sure that the rewrite opened one connection, the one whose closing is awaited below.
  ASSERT_EQ(upstream.connectionsAccepted(), 1u);
  ASSERT_TRUE(call("StopService").is_null());
  EXPECT_TRUE(upstream.waitForClosedConnections(1));
}

TEST_F(ServiceMethodsTest, CheckPortOfTheRunningServiceDoesNotBind) {
  start({providerA(true, true)});
  // The port is unavailable, but the message tells the user that it is the running service that
  // holds it and not some other program.
  EXPECT_EQ(jsonEncode(call("CheckPort", {servicePort})),
            R"({"available":false,"message":"当前服务正在使用此端口"})");
}

TEST_F(ServiceMethodsTest, AStartOnABusyPortAnswersTheBindError) {
  HeldPort held;
  // Replaces the free port saved by SetUp() with one that is held until the test ends.
  ASSERT_TRUE(call("SavePort", {held.port()}).is_null());
  ASSERT_TRUE(call("SaveProviders", {bj::array{providerA(true, true)}}).is_null());
  auto events = subscribe();
  const auto error = "启动服务失败: 端口 " + std::to_string(held.port()) + " 已被占用";
  // The caller and the log get the same text here, with the port number in it.
  EXPECT_EQ(callError("StartService"), error);
  auto logged = events->waitForLog(error);
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->data.at("level").as_string(), "error");
  EXPECT_FALSE(status().at("running").as_bool());
  // Stopping after a failed start succeeds, just as for a service that was not started.
  EXPECT_TRUE(call("StopService").is_null());
}

TEST_F(ServiceMethodsTest, TheServiceListensWhenTheStartAnswers) {
  ASSERT_TRUE(call("SaveProviders", {bj::array{providerA(true, true)}}).is_null());
  // Three rounds on one port also show that a stop gives the port back in time for the next start.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(call("StartService").is_null());
    // Asked once and without waitUntilServing(), which would hide a start that answers before the
    // service listens.
    EXPECT_EQ(api("/health").status, 200);
    EXPECT_TRUE(status().at("running").as_bool());
    ASSERT_TRUE(call("StopService").is_null());
  }
}

TEST_F(ServiceMethodsTest, StatusProbesLeaveNoAccessRecord) {
  start({providerA(true, true)});
  auto events = subscribe();
  // A true local_accessible shows that the probe did reach the service, so there was something
  // that could have been recorded.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(status().at("local_accessible").as_bool());
  EXPECT_EQ(api("/ping?marker").status, 200);
  // Waiting for the marker first means that records of the earlier probes would have arrived by
  // then.
  auto marker = events->waitFor("access_log", 1, [](const bj::value& data) {
    return data.at("path").as_string() == "/ping?marker";
  });
  ASSERT_EQ(marker.size(), 1u);
  // Asked again without a filter: a record left by a probe would come before the marker and be the
  // first one here.
  auto records = events->waitFor("access_log", 1);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].data.at("path").as_string(), "/ping?marker");
}

TEST_F(ServiceMethodsTest, AccessRecordsCarryWhatWentWrong) {
  // Provider b sends one piece of text and then breaks off with an error. Provider a keeps its
  // normal reply for the first part of the test.
  upstream.on("/b/v1/chat/completions", fake::streamError({{.content = "部分"}}, "upstream broke"));
  start({providerA(true, true)});
  auto events = subscribe();
  struct Case {
    std::string name;
    std::string path;
    bj::value body;
    int status;
    std::string error;  // a part of the record's error; empty: no error key
  };
  const std::vector<Case> cases = {
      {"a reply that succeeded", "/api/llm/rewrite", bj::object{{"text", "原文"}}, 200, ""},
      {"an error reply's body", "/api/llm/rewrite", bj::object{}, 400, "参数错误"},
  };
  // The requests go out one after another, so record i belongs to case i below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(api(c.path, c.body).status, c.status);
  }
  auto records = events->waitFor("access_log", cases.size());
  ASSERT_EQ(records.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& record = records[i].data.as_object();
    EXPECT_EQ(record.at("status"), bj::value(cases[i].status));
    if (cases[i].error.empty()) {
      // A successful request has no error key at all, so a reader of the record must test for the
      // key and not for an empty text.
      EXPECT_FALSE(record.contains("error"));
    } else {
      EXPECT_NE(record.at("error").as_string().find(cases[i].error), bj::string::npos);
    }
  }
  // The service keeps the provider it was started with, so it must be stopped before b can be
  // used.
  ASSERT_TRUE(call("StopService").is_null());

  // A stream that ends with an error event is a 200 whose record names the error.
  start({providerB(true, true)});
  auto streamed = api("/api/llm/content_review", bj::object{{"text", "题目"}});
  // The status line was sent before the provider failed, so the failure can show just in the body
  // and in the record.
  EXPECT_EQ(streamed.status, 200);
  EXPECT_NE(streamed.body.find("upstream broke"), std::string::npos) << streamed.body;
  // The subscription also holds the two rewrite records from above, so the stream's record is
  // picked by its path.
  auto failed = events->waitFor("access_log", 1, [](const bj::value& data) {
    return data.at("path").as_string() == "/api/llm/content_review";
  });
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].data.at("status"), bj::value(200));
  EXPECT_NE(failed[0].data.at("error").as_string().find("upstream broke"), bj::string::npos);
}

TEST_F(ServiceMethodsTest, AccessRecordsArriveInCompletionOrder) {
  start({providerA(true, true)});
  auto events = subscribe();
  // Each request is finished before the next is sent, so the order of completion is known. The
  // number in the query marks them, and the recorded path keeps the query.
  EXPECT_EQ(api("/health?order=1").status, 200);
  EXPECT_EQ(api("/ping?order=2").status, 200);
  EXPECT_EQ(api("/missing?order=3").status, 404);

  auto records = events->waitFor("access_log", 3, [](const bj::value& data) {
    return data.at("path").as_string().find("order=") != bj::string::npos;
  });
  ASSERT_EQ(records.size(), 3u);
  const std::vector<std::pair<std::string, int>> expected = {
      {"/health?order=1", 200}, {"/ping?order=2", 200}, {"/missing?order=3", 404}};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& record = records[i].data.as_object();
    EXPECT_EQ(record.at("method").as_string(), "GET");
    EXPECT_EQ(record.at("path").as_string(), expected[i].first);
    EXPECT_EQ(record.at("status"), bj::value(expected[i].second));
    EXPECT_EQ(record.at("client_ip").as_string(), "127.0.0.1");
  }
  // The first record is a success, so its keys are the basic set in their fixed order, without an
  // error.
  std::vector<std::string> keys;
  for (const auto& kv : records[0].data.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "method", "path", "status", "duration",
                                            "client_ip"}));
}

TEST_F(ServiceMethodsTest, TestProviderWithoutKeyFailsBeforeAnyTraffic) {
  auto result =
      call("TestProvider", {providerRecord("t", "openai", "", fakeBase("a"), "m", true, false)});
  // A missing key is reported as an ordinary result with success false, not as a failed call.
  EXPECT_EQ(jsonEncode(result), R"({"success":false,"error":"API key not configured"})");
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(ServiceMethodsTest, TestProviderSaysHiAndNothingElse) {
  // Thinking on in the record: the test sends no thinking option all the same.
  auto record = providerRecord("t", "qwen", "key-t", fakeBase("a"), "qwen-max", false, false);
  // The record is disabled as well and is not saved anywhere: the test works on what it is given,
  // whatever the stored list says.
  record["thinking_mode"] = "enabled";
  // Taken before the test so that the configuration can be compared with itself afterwards.
  auto stored = jsonEncode(call("GetConfig"));
  auto result = call("TestProvider", {record});
  EXPECT_EQ(jsonEncode(result), R"({"success":true,"response":"from a"})");

  auto requests = upstream.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& body = requests[0].json.as_object();
  // The encoded list shows a single user message, with no system message before it.
  EXPECT_EQ(jsonEncode(body.at("messages")), R"([{"role":"user","content":"Hi"}])");
  EXPECT_EQ(body.at("model").as_string(), "qwen-max");
  EXPECT_FALSE(body.contains("enable_thinking"));
  EXPECT_FALSE(body.contains("thinking"));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-t");
  // The stored configuration is neither read nor changed.
  EXPECT_EQ(jsonEncode(call("GetConfig")), stored);
}

TEST_F(ServiceMethodsTest, TestProviderReportsTheProvidersRefusal) {
  // Replaces the reply that SetUp() registered for provider a.
  upstream.on("/a/v1/chat/completions", fake::httpError(401, "Incorrect API key provided"));
  auto result =
      call("TestProvider", {providerRecord("t", "openai", "bad", fakeBase("a"), "m", true, false)});
  EXPECT_FALSE(result.at("success").as_bool());
  std::string error(result.at("error").as_string());
  // Just a part of the text is compared: the provider's own words must reach the user, whatever is
  // put around them.
  EXPECT_NE(error.find("Incorrect API key provided"), std::string::npos) << error;
  EXPECT_FALSE(result.as_object().contains("response"));
}

TEST_F(ServiceMethodsTest, HungTestsHoldNoWorkerAndCancelTestEndsThemAll) {
  upstream.on("/a/v1/chat/completions", fake::stall());
  constexpr int kTests = 7;  // more than the bridge has workers
  std::vector<std::thread> testers;
  // Sized before the threads start, so each thread writes to an element of its own and nothing is
  // moved meanwhile. The results are read after the joins, so no lock is needed.
  std::vector<bj::value> results(kTests);
  for (int i = 0; i < kTests; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    testers.emplace_back([&, i] {
      results[i] =
          call("TestProvider", {providerRecord("t", "openai", "k", fakeBase("a"), "m", true, false)});
    });
  }
  // Every test has reached the provider, and the other methods still answer.
  for (int attempt = 0; attempt < 100000 && upstream.requests().size() < kTests; ++attempt) {
    // This call serves two purposes: it passes the time until all seven tests have arrived, and it
    // shows each time that another method is answered while they hang.
    EXPECT_EQ(call("GetPort"), bj::value(servicePort));
  }
  ASSERT_EQ(upstream.requests().size(), static_cast<std::size_t>(kTests));
  EXPECT_EQ(call("GetPort"), bj::value(servicePort));
  // One call must end the tests of all the threads; the joins below would not return otherwise.
  EXPECT_TRUE(call("CancelTest").is_null());
  for (auto& tester : testers) tester.join();
  for (const auto& result : results) {
    EXPECT_EQ(jsonEncode(result), R"({"success":false,"error":"已取消"})");
  }
  // With nothing in progress it does nothing, and a later test is not affected.
  EXPECT_TRUE(call("CancelTest").is_null());
  // The path stops hanging from here on, so a cancellation that lingered would show as a failure
  // of the next test.
  upstream.on("/a/v1/chat/completions", fake::reply("from a"));
  EXPECT_EQ(jsonEncode(call("TestProvider",
                            {providerRecord("t", "openai", "k", fakeBase("a"), "m", true, false)})),
            R"({"success":true,"response":"from a"})");
}

TEST_F(ServiceMethodsTest, ExtraHeadersGoWithTheProviderTest) {
  auto record = providerA(true, false);
  // Headers from the record are sent as they are, in addition to those that the client sets
  // itself.
  record["headers"] = bj::object{{"api-key", "az-0123456789"}, {"X-Title", "Brisel"}};
  EXPECT_TRUE(call("TestProvider", {record}).at("success").as_bool());
  const auto sent = upstream.requests().at(0);
  EXPECT_EQ(sent.header("api-key"), "az-0123456789");
  EXPECT_EQ(sent.header("X-Title"), "Brisel");
}

TEST_F(ServiceMethodsTest, ListModelsAnswersTheProvidersIdsOrSaysWhyNot) {
  // The fake lists model-b before model-a, and the answer below has them the other way round, so
  // the ids are sorted and not passed on in the provider's order.
  upstream.on("/a/v1/models", fake::plain(200, "application/json",
                                          R"({"data":[{"id":"model-b"},{"id":"model-a"}]})"));
  auto record = providerA(true, false);
  record["headers"] = bj::object{{"X-Title", "Brisel"}};
  EXPECT_EQ(jsonEncode(call("ListModels", {record})), R"(["model-a","model-b"])");
  const auto sent = upstream.requests().at(0);
  EXPECT_EQ(sent.path, "/a/v1/models");
  EXPECT_EQ(sent.header("Authorization"), "Bearer key-a");
  EXPECT_EQ(sent.header("X-Title"), "Brisel");

  // For this provider type the answer is an empty list and not an error, although a key is given.
  EXPECT_EQ(jsonEncode(call("ListModels", {providerRecord("k", "ark", "key-k", "", "ep", true,
                                                          false)})),
            "[]");
  // The fake has no reply for /z/v1/models and answers 404. Here the failure is an error of the
  // call itself, unlike TestProvider, which reports it inside its result.
  auto error = callError("ListModels", {providerRecord("z", "openai", "key-z", fakeBase("z"), "m",
                                                       true, false)});
  EXPECT_NE(error.find("获取模型列表失败: 提供商返回 HTTP 404：not found"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace brisel::app::testing
