/*
 * Checks how API keys, secret header values and the service's access key are protected in
 * config.json, and where the master key that seals them is kept. Most tests go round the same
 * path: save or write a file, look at the raw stored text, then load it and compare the plain
 * values. The selected master key store is process-wide state; selecting it again, even the same
 * one, drops the key held in memory, so the next load has to fetch it anew. The last two tests run
 * their checks in a child process with a bus that is missing or silent.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <functional>

#include "config/app_config.hpp"
#include "config/master_key.hpp"
#include "config/sealed_key.hpp"
#include "config/secret_service.hpp"
#include "config_folder.hpp"
#include "core/json.hpp"

namespace brisel::config::testing {
namespace {

// The api_key of the index-th provider as it stands in config.json.
std::string storedKey(const std::string& fileText, std::size_t index) {
  auto value = jsonParse(fileText);
  // A marker instead of a failure here, so the caller's comparison fails and shows the reason.
  if (!value) return "<not JSON>";
  return std::string(value->at("providers").at(index).at("api_key").as_string());
}

// Writes config.json text by hand, so a test can place values that Save would not write. Ids and
// keys are pasted without escaping and must hold no quotes or backslashes. One pair a, k gives
// {"providers":[{"id":"a","api_key":"k"}],"server_port":8080}.
std::string fileWithKeys(const std::vector<std::pair<std::string, std::string>>& idAndKey) {
  std::string text = R"({"providers":[)";
  for (std::size_t i = 0; i < idAndKey.size(); ++i) {
    if (i) text += ',';
    text += R"({"id":")" + idAndKey[i].first + R"(","api_key":")" + idAndKey[i].second + R"("})";
  }
  return text + R"(],"server_port":8080})";
}

class KeyProtection : public ConfigFolder {
 protected:
  // Neither the file nor any diagnostic line holds a plain key.
  void expectHiddenEverywhere(const std::vector<std::string>& plainKeys) {
    // The keys must not be empty, because an empty string is found at position 0 of any text. The
    // log part covers the lines since the last log.clear().
    for (const auto& plain : plainKeys) {
      EXPECT_EQ(fileText().find(plain), std::string::npos) << plain;
      EXPECT_EQ(log.joined().find(plain), std::string::npos) << plain;
    }
  }
  std::vector<std::string> loadedKeys() {
    AppConfig loaded = Load();
    std::vector<std::string> keys;
    // A configuration without a provider list gives an empty result, not an error. The keys come
    // in list order, so tests can compare whole vectors.
    for (const auto& p : loaded.providers.value_or(std::vector<ProviderConfig>{})) {
      keys.push_back(p.api_key);
    }
    return keys;
  }
};

TEST_F(KeyProtection, KeyFileRoundTrip) {
  ASSERT_TRUE(Save(withProviders(
      {provider("a", "sk-alpha-123"), provider("b"), provider("c", "sk-alpha-123")})));
  std::string text = fileText();
  EXPECT_TRUE(storedKey(text, 0).starts_with("enc:v1:")) << text;
  // An empty key is stored as it is, not sealed, so the file still shows that no key was set.
  EXPECT_EQ(storedKey(text, 1), "");
  EXPECT_NE(storedKey(text, 0), storedKey(text, 2));  // a fresh nonce per value
  EXPECT_EQ(masterKeyStoreInUse(), MasterKeyStore::keyFile);
  EXPECT_EQ(mode(dir() / "master.key"), 0600u);
  EXPECT_EQ(fs::file_size(dir() / "master.key"), 32u);

  useMasterKeyStore(MasterKeyStore::keyFile);  // forget the key: it comes from the file again
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"sk-alpha-123", "", "sk-alpha-123"}));
  expectHiddenEverywhere({"sk-alpha-123"});
}

TEST_F(KeyProtection, KeyFileThatHoldsNoKeyIsReplaced) {
  fs::create_directories(dir());
  // Ten bytes, where a key file holds 32, so it cannot be taken for a key.
  writeFile(dir() / "master.key", "not a key\n");
  ASSERT_TRUE(Save(withProviders({provider("a", "sk-after-repair")})));
  EXPECT_EQ(fs::file_size(dir() / "master.key"), 32u);
  EXPECT_EQ(mode(dir() / "master.key"), 0600u);
  EXPECT_TRUE(log.logged("WARN 主密钥文件无效，已重新生成 path=" + (dir() / "master.key").string()))
      << log.joined();
  // Drops the key in memory, so the load below proves that the regenerated file holds the key used
  // for sealing.
  useMasterKeyStore(MasterKeyStore::keyFile);
  EXPECT_EQ(loadedKeys(), std::vector<std::string>{"sk-after-repair"});
  for (const auto& entry : fs::directory_iterator(dir())) {
    // The trailing dot matters: it matches names such as master.key.tmp-a1B2c3 but not master.key
    // itself.
    EXPECT_FALSE(entry.path().filename().string().starts_with("master.key."));  // no temp left
  }
}

TEST_F(KeyProtection, PlainKeyLoadsAndIsProtectedByTheNextSave) {
  // The second key starts with enc but lacks the colon of the enc: marker, so it has to pass as an
  // ordinary plain key.
  const std::string plain = fileWithKeys({{"a", "sk-plain-1"}, {"b", "enc-looking-but-plain"}});
  writeConfig(plain);
  AppConfig loaded = Load();
  ASSERT_TRUE(loaded.providers);
  EXPECT_EQ((*loaded.providers)[0].api_key, "sk-plain-1");
  EXPECT_EQ((*loaded.providers)[1].api_key, "enc-looking-but-plain");
  EXPECT_EQ(fileText(), plain);  // loading never rewrites

  ASSERT_TRUE(Save(loaded));
  EXPECT_TRUE(storedKey(fileText(), 0).starts_with("enc:v1:"));
  EXPECT_TRUE(storedKey(fileText(), 1).starts_with("enc:v1:"));
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"sk-plain-1", "enc-looking-but-plain"}));
  expectHiddenEverywhere({"sk-plain-1", "enc-looking-but-plain"});
}

// A protected value this machine cannot open loads as an empty key and stays in the file, byte
// for byte, until the user stores a new key for that provider.
TEST_F(KeyProtection, UnopenableValueIsKeptUntilANewKey) {
  struct Case {
    std::string name;
    // Builds the stored value inside the case's fresh folder. It may save a configuration or
    // change the key store on the way, and takes the fixture as an argument because the lambdas
    // capture nothing.
    std::function<std::string(KeyProtection&)> makeValue;
    // The end of the warning expected when the value cannot be opened.
    std::string reason;
  } cases[] = {
      {"sealed under another master key",
       [](KeyProtection&) {
         EXPECT_TRUE(Save(withProviders({provider("z", "sk-zed")})));  // makes this machine's key
         // The generated key is used once and not stored, so nothing on this machine can open the
         // result.
         return *sealApiKey("sk-elsewhere", *MasterKey::generate());
       },
       "密文已损坏或主密钥不符"},
      {"key file gone",
       [](KeyProtection& t) {
         EXPECT_TRUE(Save(withProviders({provider("a", "sk-lost-file")})));
         std::string value = storedKey(t.fileText(), 0);
         fs::remove(t.dir() / "master.key");
         // Removing the file is not enough: the key is still in memory from the Save above and
         // could open the value until the store is selected again.
         useMasterKeyStore(MasterKeyStore::keyFile);
         return value;
       },
       "未找到主密钥"},
      {"unknown version", [](KeyProtection&) { return std::string("enc:v9:AAAA"); },
       "不支持的密文版本"},
      {"not base64", [](KeyProtection&) { return std::string("enc:v1:%%%"); }, "密文格式无效"},
      {"too short", [](KeyProtection&) { return std::string("enc:v1:AAAA"); }, "密文格式无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without files or a remembered key; otherwise a master.key from the case
    // before would be found where none is expected.
    fs::remove_all(dir());
    fs::create_directories(dir());
    useMasterKeyStore(MasterKeyStore::keyFile);
    // Must come before writeConfig, since some cases save a configuration of their own, which
    // would overwrite the file under test.
    const std::string value = c.makeValue(*this);
    writeConfig(fileWithKeys({{"a", value}, {"b", "sk-bee"}}));
    // Forgets the lines written while the value was made, so the checks below see those of this
    // Load and later.
    log.clear();

    AppConfig loaded = Load();
    ASSERT_TRUE(loaded.providers);
    EXPECT_EQ((*loaded.providers)[0].api_key, "");
    // One unopenable value does not affect its neighbour: the plain key of b still loads.
    EXPECT_EQ((*loaded.providers)[1].api_key, "sk-bee");
    EXPECT_TRUE(log.logged("WARN 无法解密提供商的 API 密钥，保留原密文 provider=a error=" + c.reason))
        << log.joined();
    EXPECT_TRUE(log.logged("INFO 配置加载成功 providers=2"));

    // The loaded record has an empty key, yet Save must write the old sealed text back rather than
    // the empty string.
    ASSERT_TRUE(Save(loaded));
    EXPECT_EQ(storedKey(fileText(), 0), value);
    // The page sends fresh records without the value; it is still kept.
    ASSERT_TRUE(Save(withProviders({provider("a"), provider("b", "sk-bee")})));
    EXPECT_EQ(storedKey(fileText(), 0), value);

    // A non-empty key takes the place of the kept value. The save with an empty key further down
    // then stores an empty string, which shows that the old value does not come back.
    ASSERT_TRUE(Save(withProviders({provider("a", "sk-new-a"), provider("b", "sk-bee")})));
    EXPECT_NE(storedKey(fileText(), 0), value);
    EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"sk-new-a", "sk-bee"}));
    ASSERT_TRUE(Save(withProviders({provider("a"), provider("b", "sk-bee")})));
    EXPECT_EQ(storedKey(fileText(), 0), "");  // the new key replaced the old value for good
    expectHiddenEverywhere({"sk-zed", "sk-elsewhere", "sk-lost-file", "sk-bee", "sk-new-a"});
  }
}

// The service's access key is protected like a provider's key, and kept like one when it
// cannot be opened.
TEST_F(KeyProtection, AccessKeyIsProtectedLikeAProviderKey) {
  AppConfig config = withProviders({provider("a", "sk-provider")});
  config.service.api_key_required = true;
  config.service.access_key = "ak-secret-value";
  ASSERT_TRUE(Save(config));
  // Reads the file anew on each call, so the result reflects the latest save or writeConfig.
  auto stored = [this] {
    auto value = jsonParse(fileText());
    return value ? std::string(value->at("service").at("access_key").as_string()) : "<not JSON>";
  };
  const std::string sealed = stored();
  EXPECT_TRUE(sealed.starts_with("enc:v1:")) << sealed;
  // Compares the whole service record, so api_key_required has to survive the round trip as well.
  EXPECT_EQ(Load().service, config.service);
  expectHiddenEverywhere({"ak-secret-value", "sk-provider"});

  // Sealed elsewhere: loads empty, is kept, and is kept even when it is the only setting left.
  const std::string foreign = *sealApiKey("ak-elsewhere", *MasterKey::generate());
  writeConfig(R"({"providers":[],"server_port":8080,"service":{"access_key":")" + foreign + "\"}}");
  log.clear();
  AppConfig loaded = Load();
  EXPECT_EQ(loaded.service.access_key, "");
  EXPECT_TRUE(log.logged("WARN 无法解密服务访问密钥，保留原密文 error=密文已损坏或主密钥不符"))
      << log.joined();
  ASSERT_TRUE(Save(loaded));
  EXPECT_EQ(stored(), foreign);
  // A new access key replaces the kept value, just as a new provider key does.
  loaded.service.access_key = "ak-new";
  ASSERT_TRUE(Save(loaded));
  EXPECT_TRUE(stored().starts_with("enc:v1:"));
  EXPECT_NE(stored(), foreign);
  EXPECT_EQ(Load().service.access_key, "ak-new");
  expectHiddenEverywhere({"ak-new", "ak-elsewhere"});
}

TEST_F(KeyProtection, KeptValuesFollowProvidersWithTheSameId) {
  // An unknown version makes both values unopenable, and the differing endings show which one went
  // where.
  const std::string first = "enc:v9:first";
  const std::string second = "enc:v9:second";
  // Ids may repeat. Kept values are then handed out in order among equal ids: the first dup gets
  // first and the second dup gets second, with x between them not counted.
  writeConfig(fileWithKeys({{"dup", first}, {"x", ""}, {"dup", second}}));
  AppConfig loaded = Load();
  ASSERT_TRUE(Save(loaded));
  EXPECT_EQ(storedKey(fileText(), 0), first);
  EXPECT_EQ(storedKey(fileText(), 2), second);
  // A provider removed from the list takes its kept value with it.
  ASSERT_TRUE(Save(withProviders({provider("dup")})));
  ASSERT_TRUE(Save(withProviders({provider("dup"), provider("dup")})));
  EXPECT_EQ(storedKey(fileText(), 0), first);
  EXPECT_EQ(storedKey(fileText(), 1), "");
}

// The value of a provider's header as it stands in config.json.
std::string storedHeader(const std::string& fileText, std::size_t index, const char* name) {
  auto value = jsonParse(fileText);
  if (!value) return "<not JSON>";
  return std::string(value->at("providers").at(index).at("headers").at(name).as_string());
}

TEST_F(KeyProtection, SecretHeaderValuesAreProtectedLikeTheKey) {
  ProviderConfig p = provider("a", "sk-a");
  // Three of the names mark a secret and X-Title does not, so a single save shows both treatments.
  p.headers = {{"api-key", "az-secret"},
               {"X-Title", "Brisel"},
               {"X-Auth-Token", "tok-1"},
               {"Authorization", "Bearer br-2"}};
  ASSERT_TRUE(Save(withProviders({p})));
  EXPECT_EQ(storedHeader(fileText(), 0, "X-Title"), "Brisel");
  for (const char* name : {"api-key", "X-Auth-Token", "Authorization"}) {
    EXPECT_TRUE(storedHeader(fileText(), 0, name).starts_with("enc:v1:")) << name;
  }
  // Looks for br-2 without the Bearer prefix, so a header sealed in part would be noticed too.
  expectHiddenEverywhere({"sk-a", "az-secret", "tok-1", "br-2"});
  AppConfig loaded = Load();
  ASSERT_TRUE(loaded.providers);
  // The headers must come back equal as a whole, the sealed ones opened and the plain one
  // untouched.
  EXPECT_EQ(loaded.providers->front().headers, p.headers);
}

TEST_F(KeyProtection, AnUnopenableHeaderValueIsKeptUntilANewValue) {
  const std::string value = "enc:v9:elsewhere";
  writeConfig(R"({"providers":[{"id":"a","api_key":"sk-a","headers":{"api-key":")" + value +
              R"(","X-Title":"t"}}],"server_port":8080})");
  AppConfig loaded = Load();
  ASSERT_TRUE(loaded.providers);
  // The unopenable header keeps its name with an empty value; Save needs that entry to put the old
  // text back.
  EXPECT_EQ(loaded.providers->front().headers, (ExtraHeaders{{"api-key", ""}, {"X-Title", "t"}}));
  ASSERT_TRUE(Save(loaded));
  EXPECT_EQ(storedHeader(fileText(), 0, "api-key"), value);
  // The plain provider key is sealed in the same save that keeps the header's old text, so the two
  // are handled independently.
  EXPECT_TRUE(storedKey(fileText(), 0).starts_with("enc:v1:"));

  // Replaces the whole header list, so X-Title is gone from here on and the final comparison
  // expects a single header.
  loaded.providers->front().headers = {{"api-key", "az-new"}};
  ASSERT_TRUE(Save(loaded));
  EXPECT_TRUE(storedHeader(fileText(), 0, "api-key").starts_with("enc:v1:"));
  EXPECT_EQ(Load().providers->front().headers, (ExtraHeaders{{"api-key", "az-new"}}));
}

// Tells whether an address is set, not whether a Secret Service answers there.
bool sessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address && *address;
}

TEST_F(KeyProtection, SecretServiceHoldsTheMasterKey) {
  if (!sessionBus()) GTEST_SKIP() << "no D-Bus session; scripts/run-tests.sh provides one";

  // A value sealed during a session that had no Secret Service, under the key file.
  ASSERT_TRUE(Save(withProviders({provider("old", "sk-from-key-file")})));
  // Taken before writeConfig replaces the file. The fixture selected the key file, so this value
  // is sealed under that key.
  const std::string fromKeyFile = storedKey(fileText(), 0);

  useMasterKeyStore(MasterKeyStore::automatic);
  writeConfig(fileWithKeys({{"old", fromKeyFile}, {"plain", "sk-plain-ss"}}));
  AppConfig loaded = Load();
  ASSERT_TRUE(loaded.providers);
  // The automatic store can still open values sealed under the key file, so keys saved in an
  // earlier session are not lost.
  EXPECT_EQ((*loaded.providers)[0].api_key, "sk-from-key-file");
  EXPECT_EQ((*loaded.providers)[1].api_key, "sk-plain-ss");

  ASSERT_TRUE(Save(loaded));
  EXPECT_EQ(masterKeyStoreInUse(), MasterKeyStore::secretService);
  // The result has two layers: an error when the lookup fails, and an empty optional when the
  // service answers but holds no key. Both are checked.
  auto inService = lookupSecretServiceKey();
  ASSERT_TRUE(inService) << inService.error().message();
  EXPECT_TRUE(inService->has_value());
  EXPECT_TRUE(storedKey(fileText(), 0).starts_with("enc:v1:"));
  // A fresh nonce would already make the text differ. What proves the change of master key is the
  // load after the key file is removed.
  EXPECT_NE(storedKey(fileText(), 0), fromKeyFile);

  // Re-sealed under the Secret Service's key: the key file is no longer needed.
  fs::remove(dir() / "master.key");
  // Forgets the key in memory, so the load has to get it from the Secret Service.
  useMasterKeyStore(MasterKeyStore::automatic);
  EXPECT_EQ(loadedKeys(), (std::vector<std::string>{"sk-from-key-file", "sk-plain-ss"}));
  // Loading must not bring the key file back while the Secret Service supplies the key.
  EXPECT_FALSE(fs::exists(dir() / "master.key"));
  expectHiddenEverywhere({"sk-from-key-file", "sk-plain-ss"});
}

// Runs in a fresh process so that no earlier test has connected to a session bus.
TEST_F(KeyProtection, WithoutASecretServiceTheKeyFileServes) {
  // In this style the child starts the test program again and runs this test from the beginning,
  // so it has its own SetUp and its own folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [this] {
    // Names a socket that does not exist, so no connection to a session bus can be made.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
    ScopedEnv display("DISPLAY", std::nullopt);
    useMasterKeyStore(MasterKeyStore::automatic);
    // The order counts: Save picks the store and writes the files that the later conditions look
    // at, and a failed condition skips the rest.
    bool ok = Save(withProviders({provider("a", "sk-fallback")})).has_value() &&
              masterKeyStoreInUse() == MasterKeyStore::keyFile &&
              fs::exists(dir() / "master.key") &&
              log.logged("WARN 系统密钥服务不可用，改用本地密钥文件 error=") &&
              storedKey(fileText(), 0).starts_with("enc:v1:");
    // Makes the load choose a store again, still without a bus, and read the key from the file
    // instead of memory.
    useMasterKeyStore(MasterKeyStore::automatic);
    ok = ok && loadedKeys() == std::vector<std::string>{"sk-fallback"};
    // _exit runs neither destructors nor TearDown, so the child removes its folder itself, after
    // the last check that reads it.
    fs::remove_all(root);
    ::_exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

// A bus that accepts the connection and never answers: the store gives up and falls back.
TEST_F(KeyProtection, SilentSecretServiceFallsBackToTheKeyFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto check = [this] {
    fs::path socketPath = root / "silent-bus";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the struct was zeroed, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // Nothing calls accept. The kernel completes the connection from the listen queue, so the
    // client connects, sends its greeting and waits for a reply that does not come.
    bool listening = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(listener, 4) == 0;
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath.string());
    useMasterKeyStore(MasterKeyStore::automatic);
    // Starts with listening, so a socket that could not be set up fails the test instead of
    // passing for a silent bus. The logged reason has to be the missing answer, not a failed
    // connection.
    bool ok = listening && Save(withProviders({provider("a", "sk-silent")})).has_value() &&
              masterKeyStoreInUse() == MasterKeyStore::keyFile &&
              log.logged("WARN 系统密钥服务不可用，改用本地密钥文件 error=系统密钥服务无响应");
    ::close(listener);
    fs::remove_all(root);
    ::_exit(ok ? 0 : 1);
  };
  // The empty pattern matches any error output; the verdict is the exit code alone.
  EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brisel::config::testing
