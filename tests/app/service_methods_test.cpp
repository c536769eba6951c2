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

  std::string fakeBase(std::string_view name) const {
    return upstream.url() + "/" + std::string(name) + "/v1";
  }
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
    for (int attempt = 0; attempt < 1000; ++attempt) {
      auto now = status();
      if (now.at("local_accessible").as_bool()) return true;
      if (!now.at("running").as_bool()) return false;
    }
    return false;
  }

  void start(bj::array providers) {
    ASSERT_TRUE(call("SaveProviders", {std::move(providers)}).is_null());
    ASSERT_TRUE(call("StartService").is_null());
    ASSERT_TRUE(waitUntilServing());
  }

  // An exchange with the API service, or status 0 when nobody listens.
  Reply api(std::string_view path, const bj::value& body = nullptr) const {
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
    auto events = subscribe();
    ASSERT_TRUE(call("SaveProviders", {c.providers}).is_null());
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
    auto before = upstream.requests().size();
    start(c.providers);
    EXPECT_TRUE(events->waitForLog(c.ocrLog));
    EXPECT_TRUE(events->waitForLog("HTTP 服务启动在端口 " + std::to_string(servicePort)));

    auto rewrite = api("/api/llm/rewrite", bj::object{{"text", "原文"}});
    EXPECT_EQ(rewrite.status, 200) << rewrite.body;
    auto ocr = api("/api/llm/ocr", bj::object{{"image_data", kPixel}});
    EXPECT_EQ(ocr.status, 200) << ocr.body;

    auto calls = modelCalls();
    ASSERT_EQ(calls.size(), before + 2);
    EXPECT_EQ(calls[before].first, c.used + "v1/chat/completions");
    EXPECT_EQ(calls[before].second, c.mainModel);
    EXPECT_EQ(calls[before + 1].first, c.used + "v1/chat/completions");
    EXPECT_EQ(calls[before + 1].second, c.ocrModel);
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
  start({providerA(true, true)});
  EXPECT_TRUE(events->waitForLog("使用提供商: Provider a (主模型: model-a, OCR模型: )"));
}

TEST_F(ServiceMethodsTest, ASecondStartIsRefusedAndChangesNothing) {
  start({providerA(true, true)});
  EXPECT_EQ(callError("StartService"), "服务已在运行");
  auto now = status();
  EXPECT_TRUE(now.at("running").as_bool());
  EXPECT_EQ(now.at("port"), bj::value(servicePort));
  EXPECT_EQ(api("/health").status, 200);
}

TEST_F(ServiceMethodsTest, GetServiceStatusKeysWhileRunningAndStopped) {
  EXPECT_EQ(jsonEncode(call("GetServiceStatus")),
            R"({"running":false,"port":)" + std::to_string(servicePort) +
                R"(,"local_accessible":false,"lan_accessible":false})");

  start({providerA(true, true)});
  auto running = status();
  std::vector<std::string> keys;
  for (const auto& kv : running) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "port", "url", "lan_url", "local_accessible",
                                            "lan_accessible"}));
  const auto portText = ":" + std::to_string(servicePort);
  EXPECT_EQ(running.at("url").as_string(), "http://localhost" + portText);
  std::string lan(running.at("lan_url").as_string());
  EXPECT_TRUE(lan.starts_with("http://") && lan.ends_with(portText)) << lan;
  EXPECT_TRUE(running.at("local_accessible").as_bool());
  EXPECT_TRUE(running.at("lan_accessible").as_bool());
}

TEST_F(ServiceMethodsTest, StopServiceStopsARunningServiceAndIgnoresAStoppedOne) {
  auto events = subscribe();
  // Stopped: succeeds and logs nothing, so the next line is the marker's.
  ASSERT_TRUE(call("StopService").is_null());
  ASSERT_TRUE(call("SavePort", {servicePort}).is_null());
  auto first = events->waitFor("log", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].data.at("message").as_string(),
            "端口配置已保存: " + std::to_string(servicePort));

  start({providerA(true, true)});
  ASSERT_TRUE(call("StopService").is_null());
  EXPECT_TRUE(events->waitForLog("正在停止 HTTP 服务..."));
  EXPECT_TRUE(events->waitForLog("HTTP 服务已停止"));
  EXPECT_FALSE(status().at("running").as_bool());
  EXPECT_EQ(api("/health").status, 0);  // nobody listens
  EXPECT_EQ(call("CheckPort", {servicePort}).at("message").as_string(), "端口可用");
}

// The connections kept for the provider's next call are closed with the service, not left open
// until their idle limit.
TEST_F(ServiceMethodsTest, StopServiceClosesTheProvidersIdleConnections) {
  start({providerA(true, true)});
  EXPECT_EQ(api("/api/llm/rewrite", bj::object{{"text", "原文"}}).status, 200);
  ASSERT_EQ(upstream.connectionsAccepted(), 1u);
  ASSERT_TRUE(call("StopService").is_null());
  EXPECT_TRUE(upstream.waitForClosedConnections(1));
}

TEST_F(ServiceMethodsTest, CheckPortOfTheRunningServiceDoesNotBind) {
  start({providerA(true, true)});
  EXPECT_EQ(jsonEncode(call("CheckPort", {servicePort})),
            R"({"available":false,"message":"当前服务正在使用此端口"})");
}

TEST_F(ServiceMethodsTest, AStartOnABusyPortEndsStoppedWithTheBindError) {
  HeldPort held;
  ASSERT_TRUE(call("SavePort", {held.port()}).is_null());
  ASSERT_TRUE(call("SaveProviders", {bj::array{providerA(true, true)}}).is_null());
  auto events = subscribe();
  // Setting up succeeds; the bind fails on the background task.
  ASSERT_TRUE(call("StartService").is_null());
  auto failed = events->waitFor("log", 1, [](const bj::value& data) {
    return data.at("message").as_string().starts_with("服务异常停止: ");
  });
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].data.at("level").as_string(), "error");
  std::string message(failed[0].data.at("message").as_string());
  EXPECT_NE(message.find(std::to_string(held.port())), std::string::npos) << message;

  // The task clears the flag right after it logged.
  bool stopped = false;
  for (int attempt = 0; attempt < 1000 && !stopped; ++attempt) {
    stopped = !status().at("running").as_bool();
  }
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(call("StopService").is_null());
}

TEST_F(ServiceMethodsTest, AccessRecordsArriveInCompletionOrder) {
  start({providerA(true, true)});
  auto events = subscribe();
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
  std::vector<std::string> keys;
  for (const auto& kv : records[0].data.as_object()) keys.emplace_back(kv.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "method", "path", "status", "duration",
                                            "client_ip"}));
}

TEST_F(ServiceMethodsTest, TestProviderWithoutKeyFailsBeforeAnyTraffic) {
  auto result =
      call("TestProvider", {providerRecord("t", "openai", "", fakeBase("a"), "m", true, false)});
  EXPECT_EQ(jsonEncode(result), R"({"success":false,"error":"API key not configured"})");
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(ServiceMethodsTest, TestProviderSaysHiAndNothingElse) {
  // Thinking on in the record: the test sends no thinking option all the same.
  auto record = providerRecord("t", "qwen", "key-t", fakeBase("a"), "qwen-max", false, false);
  record["thinking_mode"] = "enabled";
  auto stored = jsonEncode(call("GetConfig"));
  auto result = call("TestProvider", {record});
  EXPECT_EQ(jsonEncode(result), R"({"success":true,"response":"from a"})");

  auto requests = upstream.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& body = requests[0].json.as_object();
  EXPECT_EQ(jsonEncode(body.at("messages")), R"([{"role":"user","content":"Hi"}])");
  EXPECT_EQ(body.at("model").as_string(), "qwen-max");
  EXPECT_FALSE(body.contains("enable_thinking"));
  EXPECT_FALSE(body.contains("thinking"));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-t");
  // The stored configuration is neither read nor changed.
  EXPECT_EQ(jsonEncode(call("GetConfig")), stored);
}

TEST_F(ServiceMethodsTest, TestProviderReportsTheProvidersRefusal) {
  upstream.on("/a/v1/chat/completions", fake::httpError(401, "Incorrect API key provided"));
  auto result =
      call("TestProvider", {providerRecord("t", "openai", "bad", fakeBase("a"), "m", true, false)});
  EXPECT_FALSE(result.at("success").as_bool());
  std::string error(result.at("error").as_string());
  EXPECT_NE(error.find("Incorrect API key provided"), std::string::npos) << error;
  EXPECT_FALSE(result.as_object().contains("response"));
}

}  // namespace
}  // namespace brisel::app::testing
