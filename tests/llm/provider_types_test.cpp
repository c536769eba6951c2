/*
 * Pins down how a provider's kind, a plain string, decides its table row, its default base URL,
 * its thinking option and the endpoint of the chat model built for it. The tests begin with the
 * table, go on to the option and to the choice of a provider from the config, and end with the
 * factory that turns a provider into an endpoint. Kinds are expected to match by exact case, so
 * "Kimi" is handled as an unknown kind. The factory tests read only the endpoint that the model
 * reports, so they need no provider to answer.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "llm/chat_model.hpp"
#include "llm/provider_types.hpp"
#include "support/engine.hpp"

namespace brisel::llm {
namespace {

using namespace std::chrono_literals;

// Each row becomes one line of JSON, so a single comparison covers the number and order of rows,
// the order of the fields and each value. A change to the table has to be repeated here. Ark is
// the one row with an empty default_url, which the base URL test below relies on.
TEST(ProviderTypes, SixRowsInOrderWithTheirSettings) {
  auto rows = GetProviderTypes();
  std::string all;
  for (const auto& row : rows) all += jsonEncode(toJson(row)) + "\n";
  EXPECT_EQ(all,
            R"json({"id":"ark","name":"Ark (字节豆包)","need_key":true,"default_url":"","supports_thinking":true}
{"id":"openai","name":"OpenAI","need_key":true,"default_url":"https://api.openai.com/v1","supports_thinking":false}
{"id":"qwen","name":"通义千问","need_key":true,"default_url":"https://dashscope.aliyuncs.com/compatible-mode/v1","supports_thinking":true}
{"id":"kimi","name":"Moonshot (Kimi)","need_key":true,"default_url":"https://api.moonshot.cn/v1","supports_thinking":true}
{"id":"zhipu","name":"智谱 AI","need_key":true,"default_url":"https://open.bigmodel.cn/api/paas/v4","supports_thinking":true}
{"id":"ollama","name":"Ollama (本地)","need_key":false,"default_url":"http://localhost:11434/v1","supports_thinking":false}
)json");
}

// Damages its own list in two ways, a renamed first row and a dropped last one, so that both the
// content and the count of the later calls are put to the test.
TEST(ProviderTypes, EachCallGivesAFreshCopy) {
  auto first = GetProviderTypes();
  first[0].name = "changed";
  first.pop_back();
  EXPECT_EQ(GetProviderTypes().size(), 6u);
  EXPECT_EQ(GetProviderTypes()[0].name, "Ark (字节豆包)");
}

// Five entries are the six rows less ark, which has no default URL to offer. The loop ties the map
// to the table, so the two can't drift apart when a URL changes.
TEST(ProviderTypes, DefaultBaseURLsMatchTheTableAndLeaveOutArk) {
  const auto& urls = DefaultBaseURLs();
  EXPECT_EQ(urls.size(), 5u);
  EXPECT_FALSE(urls.contains("ark"));
  for (const auto& row : GetProviderTypes()) {
    if (row.id == "ark") continue;
    EXPECT_EQ(urls.at(row.id), row.default_url) << row.id;
  }
}

// One provider and what the factory must make of it: either an error, or an endpoint with this
// family, URL and key.
struct FactoryCase {
  const char* name;
  config::ProviderConfig provider;
  // When this is set, the loop stops after comparing the message, so family, url and key in that
  // row are filler and prove nothing.
  const char* error;  // or the model below
  Family family;
  const char* url;
  const char* key;
};

// The model name is a fixed value that the factory test looks for in each endpoint, and the OCR
// model differs from it so that a mix-up would show. The enabled and is_default flags are not set
// here; a test that depends on them sets them itself.
config::ProviderConfig provider(const char* type, const char* key, const char* baseUrl) {
  config::ProviderConfig p;
  p.type = type;
  p.api_key = key;
  p.base_url = baseUrl;
  p.model = "the-model";
  p.ocr_model = "ignored";
  p.thinking_mode = "enabled";
  return p;
}

// Ark gets its mode as a value of its own, kimi and zhipu get a "thinking" object, and qwen,
// ollama and openai get the "enable_thinking" flag. Just the exact word "enabled" switches
// thinking on: "Enabled", "on" and the empty mode all come out as off.
TEST(ThinkingOption, FollowsTheProviderKindTable) {
  struct Case {
    std::string type;
    std::string mode;
    std::optional<std::string> ark;
    std::string extra;  // the extra fields as JSON
  };
  // The unknown kinds are uneven on purpose of the table: "custom" with "enabled" adds no field,
  // while "custom" with "disabled" adds "enable_thinking":false. "Kimi" and the empty kind follow
  // the same rule.
  const std::vector<Case> cases = {
      {"ark", "enabled", "enabled", "{}"},
      {"ark", "disabled", "disabled", "{}"},
      {"ark", "", "disabled", "{}"},
      {"kimi", "enabled", std::nullopt, R"({"thinking":{"type":"enabled"}})"},
      {"kimi", "disabled", std::nullopt, R"({"thinking":{"type":"disabled"}})"},
      {"zhipu", "enabled", std::nullopt, R"({"thinking":{"type":"enabled"}})"},
      {"zhipu", "Enabled", std::nullopt, R"({"thinking":{"type":"disabled"}})"},
      {"qwen", "enabled", std::nullopt, R"({"enable_thinking":true})"},
      {"qwen", "", std::nullopt, R"({"enable_thinking":false})"},
      {"ollama", "enabled", std::nullopt, R"({"enable_thinking":true})"},
      {"openai", "enabled", std::nullopt, R"({"enable_thinking":true})"},
      {"openai", "on", std::nullopt, R"({"enable_thinking":false})"},
      {"custom", "enabled", std::nullopt, "{}"},
      {"custom", "disabled", std::nullopt, R"({"enable_thinking":false})"},
      {"Kimi", "enabled", std::nullopt, "{}"},
      {"", "", std::nullopt, R"({"enable_thinking":false})"},
  };
  for (const auto& c : cases) {
    auto option = ThinkingOption(c.type, c.mode);
    EXPECT_EQ(option.arkThinking, c.ark) << c.type << "/" << c.mode;
    EXPECT_EQ(jsonEncode(option.extraFields), c.extra) << c.type << "/" << c.mode;
  }
}

TEST(ChooseModel, TakesTheDefaultProviderElseArkWithNothingElse) {
  // Enabled and first in the list, but not the default. In the case with both providers it must
  // lose, which shows that the default flag outranks position.
  config::ProviderConfig first = provider("qwen", "k", "");
  first.enabled = true;
  config::ProviderConfig chosen = provider("kimi", "k", "");
  chosen.enabled = true;
  chosen.is_default = true;
  // Model and thinking mode differ from what the helper fills in, so the result tells which
  // provider was taken.
  chosen.model = "moonshot-v1";
  chosen.thinking_mode = "disabled";
  struct Case {
    const char* name;
    // Optional because the config may hold no list at all. In that case the choice is still
    // usable: kind "ark" with an empty model and an empty mode.
    std::optional<std::vector<config::ProviderConfig>> providers;
    ModelChoice choice;
  };
  const Case cases[] = {
      {"the enabled default", std::vector{first, chosen}, {"moonshot-v1", "kimi", "disabled"}},
      {"else the first enabled", std::vector{first}, {"the-model", "qwen", "enabled"}},
      {"no provider at all", std::nullopt, {"", "ark", ""}},
  };
  for (const auto& c : cases) {
    config::AppConfig config;
    config.providers = c.providers;
    const auto choice = chooseModel(config);
    EXPECT_EQ(choice.model, c.choice.model) << c.name;
    EXPECT_EQ(choice.kind, c.choice.kind) << c.name;
    EXPECT_EQ(choice.thinking, c.choice.thinking) << c.name;
  }
}

TEST(CreateChatModel, ChoosesFamilyEndpointAndKeyByKind) {
  constexpr auto openai = Family::openai_compatible;
  const FactoryCase cases[] = {
      {"ark ignores base_url", provider("ark", "k", "http://127.0.0.1:1/v1"), nullptr, Family::ark,
       "https://ark.cn-beijing.volces.com/api/v3/chat/completions", "k"},
      {"openai default", provider("openai", "k", ""), nullptr, openai,
       "https://api.openai.com/v1/chat/completions", "k"},
      {"qwen default", provider("qwen", "k", ""), nullptr, openai,
       "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions", "k"},
      {"kimi default", provider("kimi", "k", ""), nullptr, openai,
       "https://api.moonshot.cn/v1/chat/completions", "k"},
      {"zhipu default", provider("zhipu", "k", ""), nullptr, openai,
       "https://open.bigmodel.cn/api/paas/v4/chat/completions", "k"},
      {"base_url wins", provider("qwen", "k", "http://proxy.test/v1"), nullptr, openai,
       "http://proxy.test/v1/chat/completions", "k"},
      {"ollama without key", provider("ollama", "", ""), nullptr, openai,
       "http://localhost:11434/v1/chat/completions", "ollama"},
      {"ollama never sends its key", provider("ollama", "secret", "http://box:11434/v1"), nullptr,
       openai, "http://box:11434/v1/chat/completions", "ollama"},
      {"unknown kind", provider("custom", "k", ""), nullptr, openai,
       "https://api.openai.com/v1/chat/completions", "k"},
      {"Kimi is not kimi", provider("Kimi", "k", ""), nullptr, openai,
       "https://api.openai.com/v1/chat/completions", "k"},
      {"empty kind", provider("", "k", "http://x.test"), nullptr, openai,
       "http://x.test/chat/completions", "k"},
      {"kimi without key", provider("kimi", "", ""), "API key not configured", openai, "", ""},
      {"Kimi without key", provider("Kimi", "", ""), "API key not configured", openai, "", ""},
      {"ark without key", provider("ark", "", ""), "API key not configured", openai, "", ""},
      {"OLLAMA without key", provider("OLLAMA", "", ""), "API key not configured", openai, "", ""},
  };
  for (const auto& c : cases) {
    auto model = CreateChatModel(fake::testClient(), Context::background(), c.provider);
    if (c.error) {
      // The assertion must come before error() is read, since a successful result holds no error.
      // A failed ASSERT also leaves the whole test, so the cases after it don't run.
      ASSERT_FALSE(model) << c.name;
      EXPECT_EQ(model.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(model) << c.name;
    const auto& e = (*model)->endpoint();
    EXPECT_EQ(e.family, c.family) << c.name;
    EXPECT_EQ(e.url, c.url) << c.name;
    EXPECT_EQ(e.apiKey, c.key) << c.name;
    EXPECT_EQ(e.model, "the-model") << c.name;
  }
}

TEST(CreateChatModel, OnlyArkHasATimeLimitAndRetries) {
  // Both models are built on the same client, so the differing limits have to come from their
  // endpoints. Qwen stands in for the compatible family, with zero for both settings.
  auto& client = fake::testClient();
  auto ark = CreateChatModel(client, Context::background(), provider("ark", "k", ""));
  auto qwen = CreateChatModel(client, Context::background(), provider("qwen", "k", ""));
  ASSERT_TRUE(ark && qwen);
  EXPECT_EQ((*ark)->endpoint().timeLimit, 10min);
  EXPECT_EQ((*ark)->endpoint().retries, 2);
  EXPECT_EQ((*qwen)->endpoint().timeLimit, 0ms);
  EXPECT_EQ((*qwen)->endpoint().retries, 0);
}

}  // namespace
}  // namespace brisel::llm
