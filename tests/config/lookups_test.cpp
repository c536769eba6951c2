/*
 * Runs the provider lookups on configurations built in memory, then the test that tells secret
 * header names from others. Results are compared by address with elements of the same
 * configuration's list, so a lookup that returned a copy would fail even with equal contents.
 * Expected positions are zero-based indexes into that list.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config_folder.hpp"

namespace brisel::config::testing {
namespace {

// The arguments of provider are id, key, enabled and default; when left out they mean an empty
// key, enabled and not default. Where a result is expected it is index 1, so simply taking the
// first entry fails.
TEST(GetDefaultProvider, Choice) {
  struct Case {
    std::string name;
    std::optional<std::vector<ProviderConfig>> providers;
    std::optional<std::size_t> chosen;  // index into the list, none for no provider
  } cases[] = {
      {"null list", std::nullopt, std::nullopt},
      {"empty list", std::vector<ProviderConfig>{}, std::nullopt},
      {"default and enabled wins over earlier enabled",
       std::vector{provider("a"), provider("b", "", true, true)}, 1},
      {"first of two defaults is disabled",
       std::vector{provider("a", "", false, true), provider("b", "", true, true)}, 1},
      {"no default: first enabled",
       std::vector{provider("a", "", false), provider("b"), provider("c")}, 1},
      {"disabled default is never chosen, first enabled is",
       std::vector{provider("a", "", false, true), provider("b")}, 1},
      {"nothing enabled", std::vector{provider("a", "", false, true), provider("b", "", false)},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppConfig config;
    config.providers = c.providers;
    const ProviderConfig* got = config.GetDefaultProvider();
    if (!c.chosen) {
      EXPECT_EQ(got, nullptr);
    } else {
      EXPECT_EQ(got, &(*config.providers)[*c.chosen]);  // a reference into the live list
    }
  }
}

TEST(GetProviderByID, FirstExactMatch) {
  // The repeated "b" at indexes 1 and 2 shows that the first match wins, and "B" at index 3 that
  // letter case counts.
  AppConfig config = withProviders({provider("a"), provider("b"), provider("b"), provider("B")});
  EXPECT_EQ(config.GetProviderByID("b"), &(*config.providers)[1]);
  EXPECT_EQ(config.GetProviderByID("B"), &(*config.providers)[3]);
  EXPECT_EQ(config.GetProviderByID("c"), nullptr);
  EXPECT_EQ(config.GetProviderByID(""), nullptr);
  EXPECT_EQ(AppConfig{}.GetProviderByID("a"), nullptr);
}

TEST(GetFallbackProviders, EnabledOnesAfterTheChosenThenThoseBefore) {
  AppConfig config = withProviders({provider("a"), provider("b", "", false), provider("c"),
                                    provider("d"), provider("e", "", false)});
  const auto& list = *config.providers;
  const std::pair<std::size_t, std::vector<std::string>> cases[] = {
      {0, {"c", "d"}},
      {2, {"d", "a"}},
      {3, {"a", "c"}},
  };
  // The order wraps round the list: with c chosen (index 2), d comes first, then a. The disabled b
  // and e are skipped, and so is the chosen one.
  for (const auto& [chosen, expected] : cases) {
    std::vector<std::string> got;
    for (const auto* p : config.GetFallbackProviders(list[chosen])) got.push_back(p->id);
    EXPECT_EQ(got, expected) << "chosen " << list[chosen].id;
  }
  AppConfig alone = withProviders({provider("a")});
  EXPECT_TRUE(alone.GetFallbackProviders(alone.providers->front()).empty());
}

TEST(IsSecretHeader, NamesHoldingKeyTokenSecretOrAuthorizationInAnyCase) {
  // The word may stand anywhere in the name, so Proxy-Authorization matches by its tail.
  const std::pair<const char*, bool> cases[] = {
      {"api-key", true},        {"X-API-KEY", true},        {"X-Auth-Token", true},
      {"Client-Secret", true},  {"authorization", true},    {"Proxy-Authorization", true},
      {"X-Title", false},       {"HTTP-Referer", false},    {"x-gw-provider", false},
  };
  for (const auto& [name, secret] : cases) EXPECT_EQ(isSecretHeader(name), secret) << name;
}

}  // namespace
}  // namespace brisel::config::testing
