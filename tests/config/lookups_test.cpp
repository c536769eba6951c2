#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config_folder.hpp"

namespace brisel::config::testing {
namespace {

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
  AppConfig config = withProviders({provider("a"), provider("b"), provider("b"), provider("B")});
  EXPECT_EQ(config.GetProviderByID("b"), &(*config.providers)[1]);
  EXPECT_EQ(config.GetProviderByID("B"), &(*config.providers)[3]);
  EXPECT_EQ(config.GetProviderByID("c"), nullptr);
  EXPECT_EQ(config.GetProviderByID(""), nullptr);
  EXPECT_EQ(AppConfig{}.GetProviderByID("a"), nullptr);
}

}  // namespace
}  // namespace brisel::config::testing
