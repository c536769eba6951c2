// The bound methods that read and store the configuration, and the port check.

#include <fstream>

#include "config/app_config.hpp"
#include "host_fixture.hpp"
#include "llm/provider_types.hpp"

namespace brisel::app::testing {
namespace {

using ConfigMethodsTest = HostTest;

void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(ConfigMethodsTest, GetConfigAnswersWhatTheFileHeld) {
  struct Case {
    std::optional<std::string> file;
    std::string config;
  };
  const std::vector<Case> cases = {
      {std::nullopt, R"({"providers":[],"server_port":8080})"},
      {R"({"server_port":9000})", R"({"providers":null,"server_port":9000})"},
      {R"({"providers":null,"server_port":0})", R"({"providers":null,"server_port":8080})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    stopHost();
    fs::remove_all(root / "brisel");
    if (c.file) writeText(configFile(), *c.file);
    startHost();
    EXPECT_EQ(jsonEncode(call("GetConfig")), c.config);
  }
}

TEST_F(ConfigMethodsTest, StartupTakesOnlyAPositivePortFromTheFile) {
  struct Case {
    std::string file;
    std::int64_t port;
  };
  const std::vector<Case> cases = {
      {R"({"providers":[],"server_port":9000})", 9000},
      {R"({"providers":[],"server_port":-5})", 8080},
      {R"({"providers":[],"server_port":"9000"})", 8080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    stopHost();
    writeText(configFile(), c.file);
    startHost();
    EXPECT_EQ(call("GetPort"), bj::value(c.port));
  }
}

TEST_F(ConfigMethodsTest, GetProviderTypesAnswersTheSixKinds) {
  auto rows = call("GetProviderTypes");
  ASSERT_TRUE(rows.is_array());
  std::vector<std::string> ids;
  for (const auto& row : rows.as_array()) ids.emplace_back(row.at("id").as_string());
  EXPECT_EQ(ids, (std::vector<std::string>{"ark", "openai", "qwen", "kimi", "zhipu", "ollama"}));
  EXPECT_EQ(jsonEncode(rows.as_array()[5]), jsonEncode(llm::toJson(llm::GetProviderTypes()[5])));
}

TEST_F(ConfigMethodsTest, SaveProvidersFillsTheDefaultBaseURLOfItsKind) {
  struct Case {
    std::string type;
    std::string baseURL;
    std::string stored;
  };
  const auto& defaults = llm::DefaultBaseURLs();
  const std::vector<Case> cases = {
      {"qwen", "", defaults.at("qwen")},
      {"kimi", "", defaults.at("kimi")},
      {"ollama", "", defaults.at("ollama")},
      {"ark", "", ""},
      {"Kimi", "", ""},  // not a known kind: no default
      {"qwen", "https://proxy.example/v1", "https://proxy.example/v1"},
  };
  bj::array list;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    list.emplace_back(providerRecord("p" + std::to_string(i), cases[i].type,
                                     "key-" + std::to_string(i), cases[i].baseURL, "m", true,
                                     i == 0));
  }
  auto events = subscribe();
  ASSERT_TRUE(call("SaveProviders", {list}).is_null());
  EXPECT_TRUE(events->waitForLog("保存 6 个提供商配置"));
  EXPECT_TRUE(events->waitForLog("配置保存成功"));

  // What the page reads back, and what a fresh start reads from the file.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "in memory" : "after a restart");
    auto stored = call("GetConfig").at("providers").as_array();
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(stored[i].at("base_url").as_string(), cases[i].stored) << cases[i].type;
      EXPECT_EQ(stored[i].at("api_key").as_string(), "key-" + std::to_string(i));
    }
    stopHost();
    startHost();
  }
}

TEST_F(ConfigMethodsTest, SaveProvidersKeepsHeadersAndRetriesAndRefusesRetriesOutOfRange) {
  auto record = providerRecord("p", "openai", "key-p", "", "m", true, true);
  record["headers"] = bj::object{{"X-Title", "t"}, {"api-key", "az-0123456789"}};
  record["retries"] = 2;
  ASSERT_TRUE(call("SaveProviders", {bj::array{record}}).is_null());
  for (int retries : {4, -1}) {
    auto refused = record;
    refused["retries"] = retries;
    EXPECT_EQ(callError("SaveProviders", {bj::array{refused}}),
              "提供商 Provider p 的重试次数必须在 0-3 之间");
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "in memory" : "after a restart");
    auto stored = call("GetConfig").at("providers").at(0).as_object();
    EXPECT_EQ(jsonEncode(stored.at("headers")), R"({"X-Title":"t","api-key":"az-0123456789"})");
    EXPECT_EQ(stored.at("retries"), 2);
    stopHost();
    startHost();
  }
}

TEST_F(ConfigMethodsTest, SavePortAcceptsOnlyTheTCPRange) {
  struct Case {
    std::int64_t port;
    bool stored;
  };
  const std::vector<Case> cases = {{-1, false},    {0, false}, {65536, false},
                                   {70000, false}, {1, true},  {65535, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    if (c.stored) {
      EXPECT_TRUE(call("SavePort", {c.port}).is_null());
      EXPECT_EQ(call("GetPort"), bj::value(c.port));
      EXPECT_EQ(call("GetConfig").at("server_port"), bj::value(c.port));
      EXPECT_EQ(config::Load().server_port, c.port);
    } else {
      EXPECT_EQ(callError("SavePort", {c.port}), "端口范围必须在 1-65535 之间");
      EXPECT_FALSE(fs::exists(configFile()));
    }
  }
}

TEST_F(ConfigMethodsTest, AFailedSaveIsReportedAndKeepsTheChangeInMemory) {
  // A folder where the temporary file should go makes every write fail.
  fs::create_directories(root / "brisel" / "config.json.tmp");
  auto events = subscribe();

  auto providersError = callError(
      "SaveProviders", {bj::array{providerRecord("a", "openai", "k", "", "m", true, true)}});
  EXPECT_TRUE(providersError.starts_with("写入配置失败: ")) << providersError;
  EXPECT_TRUE(events->waitForLog("保存配置失败: " + providersError));
  EXPECT_EQ(call("GetConfig").at("providers").as_array().size(), 1u);

  auto portError = callError("SavePort", {9300});
  EXPECT_TRUE(portError.starts_with("写入配置失败: ")) << portError;
  auto logged = events->waitForLog("保存端口配置失败: " + portError);
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->data.at("level").as_string(), "error");
  EXPECT_EQ(call("GetPort"), bj::value(9300));
}

TEST_F(ConfigMethodsTest, CheckPortTellsRangeOtherProgramsAndFreePorts) {
  HeldPort held;
  int free = freePort();
  struct Case {
    std::int64_t port;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {0, R"({"available":false,"message":"端口范围无效"})"},
      {70000, R"({"available":false,"message":"端口范围无效"})"},
      {held.port(), R"({"available":false,"message":"端口已被其他程序占用"})"},
      {free, R"({"available":true,"message":"端口可用"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(jsonEncode(call("CheckPort", {c.port})), c.reply);
  }
}

TEST_F(ConfigMethodsTest, ArgumentsAreDecodedLeniently) {
  // Unknown keys are ignored; missing ones are empty or false.
  bj::object sparse{{"id", "x"}, {"type", "qwen"}, {"color", "blue"}};
  ASSERT_TRUE(call("SaveProviders", {bj::array{sparse}}).is_null());
  auto stored = call("GetConfig").at("providers").as_array().at(0).as_object();
  EXPECT_EQ(stored.at("enabled"), bj::value(false));
  EXPECT_EQ(stored.at("name").as_string(), "");
  EXPECT_FALSE(stored.contains("color"));
  // A value of the wrong type is the call's error.
  EXPECT_FALSE(callError("CheckPort", {"8080"}).empty());
}

}  // namespace
}  // namespace brisel::app::testing
