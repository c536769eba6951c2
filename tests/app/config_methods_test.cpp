// The bound methods that read and store the configuration, and the port check.

#include <fstream>
#include <iterator>

#include "config/app_config.hpp"
#include "host_fixture.hpp"
#include "llm/provider_types.hpp"

namespace brisel::app::testing {
namespace {

using ConfigMethodsTest = HostTest;

// Creates missing folders and replaces an existing file. The stream is a temporary that closes at
// the end of the statement, so the text is on file before the caller starts a host.
void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the whole file byte for byte, or an empty string when it cannot be opened.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A missing file and a file without providers are told apart: the first gives an empty list, the
// second gives null. A stored port of 0 counts as not set and becomes 8080.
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
    // Drops what the previous case left, so the case with no file really starts without one. The
    // host has to be down for this and up again afterwards, because the file is read at startup.
    fs::remove_all(root / "brisel");
    if (c.file) writeText(configFile(), *c.file);
    startHost();
    EXPECT_EQ(jsonEncode(call("GetConfig")), c.config);
  }
}

TEST_F(ConfigMethodsTest, SettingsRoundTripThroughTheFileWithTheKeySealed) {
  // The exact encoding, including the order of the keys, as GetSettings must answer when nothing
  // was saved.
  constexpr std::string_view kDefaults =
      R"({"listen":"all","api_key_required":false,"access_key":"","allowed_origins":[],)"
      R"("allow_private_image_hosts":true,"fallback_enabled":false})";
  EXPECT_EQ(jsonEncode(call("GetSettings")), kDefaults);

  auto events = subscribe();
  // Keys in any letter case, absent ones at their defaults.
  bj::object saved{{"LISTEN", "local"},
                   {"api_key_required", true},
                   {"access_key", "ak-plain-secret"},
                   {"allowed_origins", bj::array{"http://localhost:5173"}},
                   {"fallback_enabled", true}};
  ASSERT_TRUE(call("SaveSettings", {saved}).is_null());
  EXPECT_TRUE(events->waitForLog("服务设置已保存，重启服务后生效"));
  constexpr std::string_view kSaved =
      R"({"listen":"local","api_key_required":true,"access_key":"ak-plain-secret",)"
      R"("allowed_origins":["http://localhost:5173"],"allow_private_image_hosts":true,)"
      R"("fallback_enabled":true})";
  // The page gets the access key back in plain text and allow_private_image_hosts, which was not
  // sent, at its default of true. Sealing applies to the file alone.
  EXPECT_EQ(jsonEncode(call("GetSettings")), kSaved);

  std::ifstream in(configFile());
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(file.find("ak-plain-secret"), std::string::npos) << file;
  EXPECT_NE(file.find("\"access_key\": \"enc:v1:"), std::string::npos) << file;
  // The plain key must not reach the event stream either, where the save is announced.
  for (const auto& event : events->events()) {
    EXPECT_EQ(jsonEncode(event.data).find("ak-plain-secret"), std::string::npos);
  }
  // Until here the answers could come from memory. After the restart they must come from the file,
  // which means that the sealed key can be opened again.
  stopHost();
  startHost();
  EXPECT_EQ(jsonEncode(call("GetSettings")), kSaved);

  // Back at the defaults, the file is today's form again.
  ASSERT_TRUE(call("SaveSettings", {bj::object{}}).is_null());
  EXPECT_EQ(jsonEncode(call("GetSettings")), kDefaults);
  std::ifstream again(configFile());
  // Settings at their defaults are left out of the file entirely. The comparison covers the
  // indentation and the lack of a final newline as well.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}),
            "{\n  \"providers\": [],\n  \"server_port\": 8080\n}");
}

TEST_F(ConfigMethodsTest, SaveSettingsRefusesWhatCannotServe) {
  // Starts from a setting that differs from its default, so a refused save that wrongly reset
  // everything would show up in the comparison with this state.
  ASSERT_TRUE(call("SaveSettings", {bj::object{{"fallback_enabled", true}}}).is_null());
  const auto before = jsonEncode(call("GetSettings"));
  struct Case {
    bj::value settings;
    std::string error;
  };
  // The first three rows decode well but break a rule of the settings; in the second, the key is
  // required but absent. The last two already fail in decoding, so their errors name the argument,
  // and the field where there is one.
  const std::vector<Case> cases = {
      {bj::object{{"listen", "lan"}}, "监听范围无效: lan（只能是 all 或 local）"},
      {bj::object{{"api_key_required", true}}, "启用访问密钥时密钥不能为空"},
      {bj::object{{"allowed_origins", bj::array{"http://a.example/app"}}},
       "允许的来源无效: http://a.example/app（格式为 scheme://host[:port]，不含路径）"},
      {bj::object{{"allowed_origins", "http://a.example"}},
       "argument 1 of SaveSettings: json: cannot unmarshal string into field "
       "ServiceSettings.allowed_origins of type []string"},
      {bj::value(7),
       "argument 1 of SaveSettings: json: cannot unmarshal number into value "
       "of type ServiceSettings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(callError("SaveSettings", {c.settings}), c.error);
    EXPECT_EQ(jsonEncode(call("GetSettings")), before);
  }
}

// A negative port or one written as a string gives way to 8080, and the host still starts: "9000"
// in quotes is not converted to a number.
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
    // Overwrites the previous case's file, so the folder need not be cleared between cases.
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
  // The order of the kinds is part of the answer, not just their set.
  EXPECT_EQ(ids, (std::vector<std::string>{"ark", "openai", "qwen", "kimi", "zhipu", "ollama"}));
  // Compares one whole row, the last, with the JSON of the underlying list, to show that the other
  // fields come through unchanged too.
  EXPECT_EQ(jsonEncode(rows.as_array()[5]), jsonEncode(llm::toJson(llm::GetProviderTypes()[5])));
}

// The default fills in for an empty address alone; an address that was given stays as it is. The
// kind "ark" has no default, so it stays empty, and the lookup respects letter case, so "Kimi"
// gets nothing.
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
    // The index makes each record distinct (p0 with key-0, p1 with key-1), so a mix-up of rows
    // would be noticed. Just the first one is the default provider.
    list.emplace_back(providerRecord("p" + std::to_string(i), cases[i].type,
                                     "key-" + std::to_string(i), cases[i].baseURL, "m", true,
                                     i == 0));
  }
  auto events = subscribe();
  ASSERT_TRUE(call("SaveProviders", {list}).is_null());
  // The 6 is the number of rows in the table above and has to change with it.
  EXPECT_TRUE(events->waitForLog("保存 6 个提供商配置"));
  EXPECT_TRUE(events->waitForLog("配置保存成功"));

  // What the page reads back, and what a fresh start reads from the file.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "in memory" : "after a restart");
    auto stored = call("GetConfig").at("providers").as_array();
    ASSERT_EQ(stored.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(stored[i].at("base_url").as_string(), cases[i].stored) << cases[i].type;
      // Holds in both rounds, so the keys are still usable after the trip through the file.
      EXPECT_EQ(stored[i].at("api_key").as_string(), "key-" + std::to_string(i));
    }
    stopHost();
    startHost();
  }
}

// A key protected on another machine: well formed, but no key here opens it.
constexpr std::string_view kForeignKey =
    "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

TEST_F(ConfigMethodsTest, AKeyThatCannotBeOpenedIsMarkedButNeverWritten) {
  stopHost();
  auto foreign = providerRecord("f", "openai", std::string(kForeignKey), "", "m", true, true);
  auto plain = providerRecord("p", "openai", "key-p", "", "m", true, false);
  // Written by hand while the host is down, so that the foreign key enters through loading and not
  // through a save from the page. The second provider's key is in plain form, and it must load
  // without a mark.
  writeText(configFile(), jsonEncode(bj::object{{"providers", bj::array{foreign, plain}},
                                                {"server_port", 8080}}));
  startHost();

  struct Case {
    std::string name;
    std::string foreignKey;  // what the page sends back for "f"
    bool marked;
  };
  const std::vector<Case> cases = {
      {"as loaded", "", true},
      {"saved back with the key still empty", "", true},
      {"a new key entered", "key-f", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    // The first row looks at the state right after loading; the later ones first save the way the
    // page would. The rows build on each other, so their order matters.
    if (i > 0) {
      auto row = providerRecord("f", "openai", c.foreignKey, "", "m", true, true);
      // The flag goes in with both saves, yet the mark is gone in the last case. It follows from
      // the state of the key and not from what the page claims.
      row["key_error"] = true;  // as the page got it; the host decides
      ASSERT_TRUE(call("SaveProviders", {bj::array{row, plain}}).is_null());
      // The mark exists in the answers to the page and must stay out of the file.
      EXPECT_EQ(readText(configFile()).find("key_error"), std::string::npos);
    }
    auto rows = call("GetConfig").at("providers").as_array();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("api_key").as_string(), c.foreignKey);
    EXPECT_EQ(rows[0].as_object().contains("key_error"), c.marked);
    if (c.marked) {
      EXPECT_EQ(rows[0].at("key_error"), bj::value(true));
    }
    // One key that cannot be opened must not mark its neighbour.
    EXPECT_FALSE(rows[1].as_object().contains("key_error"));
  }
}

TEST_F(ConfigMethodsTest, SaveProvidersKeepsHeadersAndRetriesAndRefusesRetriesOutOfRange) {
  auto record = providerRecord("p", "openai", "key-p", "", "m", true, true);
  record["headers"] = bj::object{{"X-Title", "t"}, {"api-key", "az-0123456789"}};
  record["retries"] = 2;
  ASSERT_TRUE(call("SaveProviders", {bj::array{record}}).is_null());
  // The nearest values outside 0 to 3. Both are refused after a good save with 2, so reading back
  // 2 below also shows that a refused save changed nothing.
  for (int retries : {4, -1}) {
    auto refused = record;
    refused["retries"] = retries;
    // The message names the provider by its display name, which providerRecord builds from the id:
    // "p" becomes "Provider p".
    EXPECT_EQ(callError("SaveProviders", {bj::array{refused}}),
              "提供商 Provider p 的重试次数必须在 0-3 之间");
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "in memory" : "after a restart");
    auto stored = call("GetConfig").at("providers").at(0).as_object();
    // The headers come back in plain text and in the order they were sent, after a restart as
    // well.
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
  // The refused ports must come before the accepted ones: they also check that no configuration
  // file exists yet, and the first accepted port creates it. The edges are covered on both sides,
  // 0 and 1 as well as 65535 and 65536.
  const std::vector<Case> cases = {{-1, false},    {0, false}, {65536, false},
                                   {70000, false}, {1, true},  {65535, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    if (c.stored) {
      EXPECT_TRUE(call("SavePort", {c.port}).is_null());
      EXPECT_EQ(call("GetPort"), bj::value(c.port));
      EXPECT_EQ(call("GetConfig").at("server_port"), bj::value(c.port));
      // Asks the configuration module directly, past the running host, to show that the port was
      // stored and not just kept in memory.
      EXPECT_EQ(config::Load().server_port, c.port);
    } else {
      EXPECT_EQ(callError("SavePort", {c.port}), "端口范围必须在 1-65535 之间");
      // Also shows that starting a host does not write the file by itself.
      EXPECT_FALSE(fs::exists(configFile()));
    }
  }
}

// A rename cannot replace a folder that has content, even for root, whom file permissions would
// not stop.
TEST_F(ConfigMethodsTest, AFailedSaveIsReportedAndKeepsTheChangeInMemory) {
  // A folder that is not empty where config.json should go makes every save fail.
  fs::create_directories(root / "brisel" / "config.json" / "in-the-way");
  auto events = subscribe();

  auto providersError = callError(
      "SaveProviders", {bj::array{providerRecord("a", "openai", "k", "", "m", true, true)}});
  EXPECT_TRUE(providersError.starts_with("保存配置失败: rename ")) << providersError;
  // The error already starts with the same words and the log puts them in front once more, so they
  // appear twice in the logged line.
  EXPECT_TRUE(events->waitForLog("保存配置失败: " + providersError));
  // The save reports failure, yet the running host goes on with the new list; the file and the
  // memory differ from here on.
  EXPECT_EQ(call("GetConfig").at("providers").as_array().size(), 1u);

  auto portError = callError("SavePort", {9300});
  EXPECT_TRUE(portError.starts_with("保存配置失败: rename ")) << portError;
  // A failed port save is logged with a prefix of its own, while the error returned to the page
  // starts the same way as for providers.
  auto logged = events->waitForLog("保存端口配置失败: " + portError);
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->data.at("level").as_string(), "error");
  EXPECT_EQ(call("GetPort"), bj::value(9300));
}

TEST_F(ConfigMethodsTest, CheckPortTellsRangeOtherProgramsAndFreePorts) {
  // Declared outside the loop, so the port stays taken while the cases run.
  HeldPort held;
  int free = freePort();
  struct Case {
    std::int64_t port;
    std::string reply;
  };
  // CheckPort answers a port out of range as unavailable, with a message of its own; it is a
  // normal result and not an error of the call.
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

// Lenient about which keys are present, strict about types: the unknown "color" is dropped and the
// absent "enabled" becomes false, but the string "8080" is not turned into a number.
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
