// Reads the input as a configuration file's JSON and binds it onto the configuration records, then
// writes the result back as the file is written: whatever the file holds, loading fails cleanly
// or yields a configuration that can be saved.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config_json.hpp"
#include "core/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = brisel::jsonParse(input);
  if (!parsed) return 0;
  brisel::config::AppConfig config;
  if (!brisel::config::bindAppConfig(*parsed, config)) return 0;
  (void)brisel::jsonEncodeIndented(brisel::config::toJson(config));
  return 0;
}
