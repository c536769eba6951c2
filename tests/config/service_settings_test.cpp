/*
 * Feeds settings to validate and compares the exact error text, where an empty text stands for
 * acceptance. Each case is the default settings with a small change made by the helper. Refused
 * origins go through a second loop, each placed after a good one, so checking just the first
 * origin of the list is not enough.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/service_settings.hpp"

namespace brisel::config::testing {
namespace {

// The defaults with one change.
ServiceSettings with(const std::function<void(ServiceSettings&)>& change) {
  ServiceSettings settings;
  change(settings);
  return settings;
}

TEST(ServiceSettings, ValidationTakesTheTwoWordsAndBareOrigins) {
  struct Case {
    std::string name;
    ServiceSettings settings;
    std::string error;  // empty: accepted
  } cases[] = {
      {"defaults", ServiceSettings{}, ""},
      {"local", with([](auto& s) { s.listen = "local"; }), ""},
      {"other listen word", with([](auto& s) { s.listen = "0.0.0.0"; }), "监听范围无效: 0.0.0.0（只能是 all 或 local）"},
      {"listen in capitals", with([](auto& s) { s.listen = "LOCAL"; }), "监听范围无效: LOCAL（只能是 all 或 local）"},
      {"required key present", with([](auto& s) {
         // The key matters only together with this flag: flag without key is refused, key without
         // flag is accepted.
         s.api_key_required = true;
         s.access_key = "k";
       }), ""},
      {"required key empty", with([](auto& s) { s.api_key_required = true; }), "启用访问密钥时密钥不能为空"},
      {"key kept while not required", with([](auto& s) { s.access_key = "k"; }), ""},
      {"origins of every form",
       with([](auto& s) {
         s.allowed_origins = {"http://localhost:5173", "https://exam.example", "http://127.0.0.1",
                              "http://[::1]:8080", "app-x://my_host"};
       }),
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate(c.settings);
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error);
  }
  // Port 0 and ports above 65535 are refused, and a lone trailing slash already counts as a path.
  for (std::string origin : {"localhost:5173", "http://", "http://a/", "http://a/b", "http://a?x",
                             "http://a:0", "http://a:99999", "http://a:x", "http://u@a", "://a",
                             "http://[::1", "http://a b", "null", ""}) {
    SCOPED_TRACE(origin);
    auto checked = validate(with([&](auto& s) { s.allowed_origins = {"http://ok", origin}; }));
    // Ends the test if the origin is accepted, as there would be no error to read below.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(),
              "允许的来源无效: " + origin + "（格式为 scheme://host[:port]，不含路径）");
  }
}

}  // namespace
}  // namespace brisel::config::testing
