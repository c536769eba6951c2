// A second process for the configuration tests.
//   config_worker save-loop DIR        saves two configurations in turn into DIR until killed,
//                                      writing one byte to standard output after each save
//   config_worker first-save DIR KEY   waits for one byte on standard input, then saves one
//                                      provider with api_key KEY into DIR under the Secret
//                                      Service's master key; exits 0 when saved

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "config/app_config.hpp"
#include "config/master_key.hpp"
#include "save_loop.hpp"

namespace {

using namespace brisel::config;
using brisel::config::testing::saveLoopConfig;

int saveLoop() {
  useMasterKeyStore(MasterKeyStore::keyFile);
  const AppConfig configs[] = {saveLoopConfig(0), saveLoopConfig(1)};
  for (unsigned i = 0;; ++i) {
    if (!Save(configs[i % 2])) return 1;
    if (::write(STDOUT_FILENO, ".", 1) != 1) return 1;
  }
}

int firstSave(const char* key) {
  useMasterKeyStore(MasterKeyStore::secretService);
  char go;
  if (::read(STDIN_FILENO, &go, 1) != 1) return 1;
  AppConfig config;
  ProviderConfig p;
  p.id = "p";
  p.api_key = key;
  config.providers.emplace({p});
  auto saved = Save(config);
  if (!saved) std::fprintf(stderr, "%s\n", saved.error().message().c_str());
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view mode = argc > 2 ? argv[1] : "";
  if (mode.empty()) return 2;
  useConfigDir(argv[2]);
  if (mode == "save-loop") return saveLoop();
  if (mode == "first-save" && argc > 3) return firstSave(argv[3]);
  return 2;
}
