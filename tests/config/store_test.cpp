/*
 * Runs Load and Save on real files in the folder the ConfigFolder fixture provides, and checks the
 * values, the exact bytes, the permissions and the log. A table case usually resets the folder or
 * file, clears the shared log, makes the call and then compares. Two rules run through the tests:
 * loading leaves the file untouched, and a failed save leaves the previous one in place.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"
#include "config_folder.hpp"

namespace brisel::config::testing {
namespace {

// What a case expects of the loaded configuration: nullopt providers means null.
struct Expected {
  // The number of entries when there is a list. Null and empty are kept apart because they are
  // written back differently, as null and as [].
  std::optional<std::size_t> providers;
  std::int64_t port;
};

// A missing file gives an empty list and port 8080, while a valid file without the providers key
// gives a null list. A port of the wrong type is not converted: "9000" in quotes makes the whole
// file fail and the defaults apply.
TEST_F(ConfigFolder, LoadCases) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no config.json
    Expected loaded;
    // A piece of the expected log text; some cases give just the port field.
    std::string logLine;
    // None skips the save step for that case.
    std::optional<std::string> savedBack;  // the file after Save of what was loaded
  } cases[] = {
      {"missing file", std::nullopt, {0, 8080}, "INFO 配置文件不存在，使用默认配置",
       "{\n  \"providers\": [],\n  \"server_port\": 8080\n}"},
      {"empty list, port 0", R"({"providers":[],"server_port":0})", {0, 8080},
       "INFO 配置加载成功 providers=0 port=8080", std::nullopt},
      {"quoted port", R"({"providers":[],"server_port":"9000"})", {0, 8080},
       "ERROR 解析配置失败 error=", std::nullopt},
      {"null list written back as null", R"({"providers":null,"server_port":9000})",
       {std::nullopt, 9000}, "INFO 配置加载成功 providers=0 port=9000",
       "{\n  \"providers\": null,\n  \"server_port\": 9000\n}"},
      {"absent list, negative port", R"({"server_port":-5})", {std::nullopt, -5},
       "port=-5", "{\n  \"providers\": null,\n  \"server_port\": -5\n}"},
      {"extra key dropped at save", R"({"providers":[],"server_port":9001,"theme":"dark"})",
       {0, 9001}, "port=9001", "{\n  \"providers\": [],\n  \"server_port\": 9001\n}"},
      {"keys in other letter case",
       R"({"PROVIDERS":[{"ID":"a","Name":"N","TYPE":"qwen","Base_Url":"u","MODEL":"m",)"
       R"("Ocr_Model":"o","ENABLED":true,"Default":true,"Thinking_Mode":"enabled"}],)"
       R"("Server_Port":7000})",
       {1, 7000}, "providers=1 port=7000",
       "{\n  \"providers\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"N\",\n"
       "      \"type\": \"qwen\",\n      \"api_key\": \"\",\n      \"base_url\": \"u\",\n"
       "      \"model\": \"m\",\n      \"ocr_model\": \"o\",\n      \"enabled\": true,\n"
       "      \"default\": true,\n      \"thinking_mode\": \"enabled\"\n    }\n  ],\n"
       "  \"server_port\": 7000\n}"},
      {"service settings at their defaults are not written",
       R"({"providers":[],"server_port":8080,"service":{"listen":"all","allowed_origins":[]}})",
       {0, 8080}, "port=8080", "{\n  \"providers\": [],\n  \"server_port\": 8080\n}"},
      {"one service setting brings every key, in order",
       R"({"providers":[],"server_port":8080,"service":{"Fallback_Enabled":true}})", {0, 8080},
       "port=8080",
       "{\n  \"providers\": [],\n  \"server_port\": 8080,\n  \"service\": {\n"
       "    \"listen\": \"all\",\n    \"api_key_required\": false,\n    \"access_key\": \"\",\n"
       "    \"allowed_origins\": [],\n    \"allow_private_image_hosts\": true,\n"
       "    \"fallback_enabled\": true\n  }\n}"},
      {"service settings kept as read",
       R"({"service":{"listen":"local","allowed_origins":["http://localhost:5173"],)"
       R"("allow_private_image_hosts":false,"extra":1},"providers":[],"server_port":8080})",
       {0, 8080}, "port=8080",
       "{\n  \"providers\": [],\n  \"server_port\": 8080,\n  \"service\": {\n"
       "    \"listen\": \"local\",\n    \"api_key_required\": false,\n    \"access_key\": \"\",\n"
       "    \"allowed_origins\": [\n      \"http://localhost:5173\"\n    ],\n"
       "    \"allow_private_image_hosts\": false,\n    \"fallback_enabled\": false\n  }\n}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case saved, so a case without a file starts without one wherever
    // it stands in the table.
    fs::remove_all(dir());
    log.clear();
    if (c.file) writeConfig(*c.file);

    AppConfig loaded = Load();
    EXPECT_EQ(loaded.providers.has_value(), c.loaded.providers.has_value());
    // Sizes are compared only when both lists exist; a null on one side has already been reported
    // by the check above.
    if (loaded.providers && c.loaded.providers) {
      EXPECT_EQ(loaded.providers->size(), *c.loaded.providers);
    }
    EXPECT_EQ(loaded.server_port, c.loaded.port);
    EXPECT_TRUE(log.logged("INFO 加载配置 path=" + configFile().string())) << log.joined();
    EXPECT_TRUE(log.logged(c.logLine)) << log.joined();
    // Loading never writes.
    EXPECT_EQ(fs::exists(configFile()), c.file.has_value());
    // The comparison is byte for byte, so unknown keys and unusual letter case stay in the file
    // until something saves it.
    if (c.file) {
      EXPECT_EQ(fileText(), *c.file);
    }

    if (c.savedBack) {
      // Save writes what was loaded and nothing more, in a fixed key order. The "theme" key is
      // therefore gone, and a service object that stood first in the input comes out after
      // server_port.
      ASSERT_TRUE(Save(loaded));
      EXPECT_EQ(fileText(), *c.savedBack);
    }
  }
}

TEST_F(ConfigFolder, CaseInsensitiveKeysReachEveryField) {
  // Includes API_KEY, which the mixed-case entry in the table above leaves out. The key is plain
  // text in the file and is loaded as it stands.
  writeConfig(R"({"Providers":[{"Id":"x","NAME":"n","Type":"kimi","API_KEY":"k","BASE_URL":"b",)"
              R"("Model":"m","OCR_MODEL":"o","Enabled":true,"DEFAULT":true,"THINKING_MODE":"t"}]})");
  AppConfig c = Load();
  ASSERT_TRUE(c.providers);
  // Ends the test on an empty list, where calling front() would be undefined behaviour.
  ASSERT_EQ(c.providers->size(), 1u);
  const auto& p = c.providers->front();
  EXPECT_EQ(p.id, "x");
  EXPECT_EQ(p.name, "n");
  EXPECT_EQ(p.type, "kimi");
  EXPECT_EQ(p.api_key, "k");
  EXPECT_EQ(p.base_url, "b");
  EXPECT_EQ(p.model, "m");
  EXPECT_EQ(p.ocr_model, "o");
  EXPECT_TRUE(p.enabled);
  EXPECT_TRUE(p.is_default);
  EXPECT_EQ(p.thinking_mode, "t");
}

// Hostile content: the defaults or the valid content, and the file as it was.
TEST_F(ConfigFolder, BadInputNeverCrashesNorChangesTheFile) {
  // The 100000 brackets are never closed, so the text is invalid in any case. What counts is that
  // the parser reports an error instead of using up the stack.
  std::string deep = R"({"providers":)" + std::string(100000, '[');
  // This text and the next are both well-formed JSON, so only size decides: 17 MiB of padding is
  // refused and 4 MiB is accepted.
  std::string huge = R"({"server_port":1,"pad":")" + std::string(17 * 1024 * 1024, 'x') + "\"}";
  std::string big = R"({"server_port":4242,"pad":")" + std::string(4 * 1024 * 1024, 'y') + "\"}";
  struct Case {
    std::string name;
    // The binary case passes its length of 6 explicitly, because its first byte is a zero that
    // would otherwise end the string at once.
    std::string file;
    // A top level null counts as a valid file and gives 8080 too, so the port alone does not tell
    // it from a failure; the log line does. With duplicate keys the last one wins, here 2.
    std::optional<std::int64_t> validPort;  // none: loads as the defaults
  } cases[] = {
      {"empty", "", std::nullopt},
      {"blank", " \n\t ", std::nullopt},
      {"truncated", R"({"providers":[{"id":"a","name":"b)", std::nullopt},
      {"binary", std::string("\x00\xff\xfe\x01{\x80", 6), std::nullopt},
      {"invalid UTF-8 in a string", "{\"providers\":[{\"name\":\"\xc3\x28\"}]}", std::nullopt},
      {"deep nesting", deep, std::nullopt},
      {"over the size limit", huge, std::nullopt},
      {"list is an object", R"({"providers":{}})", std::nullopt},
      {"element is a number", R"({"providers":[1]})", std::nullopt},
      {"enabled is a string", R"({"providers":[{"enabled":"yes"}]})", std::nullopt},
      {"api_key is a number", R"({"providers":[{"api_key":12}]})", std::nullopt},
      {"fractional port", R"({"server_port":80.5})", std::nullopt},
      {"port beyond int64", R"({"server_port":99999999999999999999})", std::nullopt},
      {"top level list", "[]", std::nullopt},
      {"top level string", R"("x")", std::nullopt},
      {"top level null", "null", 8080},
      {"duplicate keys", R"({"server_port":1,"server_port":2})", 2},
      {"trailing garbage", R"({"server_port":1} x)", std::nullopt},
      {"service is a list", R"({"service":[]})", std::nullopt},
      {"an origin is a number", R"({"service":{"allowed_origins":["http://a",1]}})", std::nullopt},
      {"origins are a string", R"({"service":{"allowed_origins":"http://a"}})", std::nullopt},
      {"large but valid", big, 4242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeConfig(c.file);
    log.clear();
    AppConfig loaded = Load();
    if (c.validPort) {
      EXPECT_EQ(loaded.server_port, *c.validPort);
      EXPECT_TRUE(log.logged("INFO 配置加载成功")) << log.joined();
    } else {
      // Nothing is kept from a refused file: the one with trailing garbage sets port 1 before the
      // error, yet 8080 is loaded.
      EXPECT_EQ(loaded.server_port, 8080);
      ASSERT_TRUE(loaded.providers);
      EXPECT_TRUE(loaded.providers->empty());
      // Either message will do, since a bad file may be turned down while it is read or while it
      // is parsed.
      EXPECT_TRUE(log.logged("ERROR 解析配置失败 error=") || log.logged("ERROR 读取配置文件失败 error="))
          << log.joined().substr(0, 400);
    }
    // EXPECT_EQ would print both texts on a mismatch, which for the largest case means about 17
    // MiB each.
    EXPECT_TRUE(fileText() == c.file);
  }
}

TEST_F(ConfigFolder, ReadFailureGivesTheDefaults) {
  // Makes config.json a folder. Linux lets a folder be opened for reading, so the failure comes
  // from the read call, as the logged error shows.
  fs::create_directories(configFile() / "inside");
  AppConfig loaded = Load();
  EXPECT_EQ(loaded.server_port, 8080);
  EXPECT_TRUE(log.logged("ERROR 读取配置文件失败 error=\"read " + configFile().string() +
                     ": Is a directory\""))
      << log.joined();
}

TEST_F(ConfigFolder, SaveWritesTheExactFileForm) {
  ProviderConfig p = provider("p1");
  p.name = "A<B>&C 中文 \"q\"";
  p.base_url = "https://x.example/v1?a=1&b=2";
  p.ocr_model = "ocr";
  p.is_default = true;
  AppConfig config = withProviders({p}, 9090);

  ASSERT_TRUE(Save(config));
  EXPECT_EQ(fileText(),
            "{\n"
            "  \"providers\": [\n"
            "    {\n"
            "      \"id\": \"p1\",\n"
            "      \"name\": \"A\\u003cB\\u003e\\u0026C 中文 \\\"q\\\"\",\n"
            "      \"type\": \"openai\",\n"
            "      \"api_key\": \"\",\n"
            "      \"base_url\": \"https://x.example/v1?a=1\\u0026b=2\",\n"
            "      \"model\": \"gpt-4o\",\n"
            "      \"ocr_model\": \"ocr\",\n"
            "      \"enabled\": true,\n"
            "      \"default\": true,\n"
            "      \"thinking_mode\": \"disabled\"\n"
            "    }\n"
            "  ],\n"
            "  \"server_port\": 9090\n"
            "}");
  // The file can hold provider keys, so only its owner may read or write it, while the folder
  // stays readable to others.
  EXPECT_EQ(mode(configFile()), 0600u);
  EXPECT_EQ(mode(dir()), 0755u);
  // The whole listing is compared, so a save without any provider key must not create a master.key
  // either.
  EXPECT_EQ(entries(dir()), std::vector<std::string>{"config.json"});  // no temporary left
  EXPECT_TRUE(log.logged("INFO 保存配置 path=" + configFile().string() + " providers=1")) << log.joined();
  // The newline in the expected text shows that this message has no fields after it.
  EXPECT_TRUE(log.logged("INFO 配置保存成功\n")) << log.joined();

  AppConfig back = Load();
  ASSERT_TRUE(back.providers);
  ASSERT_EQ(back.providers->size(), 1u);
  EXPECT_EQ(back.providers->front().name, p.name);
  EXPECT_EQ(back.providers->front().base_url, p.base_url);
}

// Headers and retries follow thinking_mode, and only when set: a file without them keeps its form.
TEST_F(ConfigFolder, HeadersAndRetriesAreWrittenAfterThinkingModeWhenSet) {
  ProviderConfig p = provider("p1");
  // Headers keep the order they were given in: X-Title is written before HTTP-Referer, which
  // alphabetical order would reverse.
  p.headers = {{"X-Title", "Brisel"}, {"HTTP-Referer", "https://brisel.example"}};
  p.retries = 2;
  ASSERT_TRUE(Save(withProviders({p})));
  EXPECT_EQ(fileText(),
            "{\n"
            "  \"providers\": [\n"
            "    {\n"
            "      \"id\": \"p1\",\n"
            "      \"name\": \"Provider p1\",\n"
            "      \"type\": \"openai\",\n"
            "      \"api_key\": \"\",\n"
            "      \"base_url\": \"\",\n"
            "      \"model\": \"gpt-4o\",\n"
            "      \"ocr_model\": \"\",\n"
            "      \"enabled\": true,\n"
            "      \"default\": false,\n"
            "      \"thinking_mode\": \"disabled\",\n"
            "      \"headers\": {\n"
            "        \"X-Title\": \"Brisel\",\n"
            "        \"HTTP-Referer\": \"https://brisel.example\"\n"
            "      },\n"
            "      \"retries\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"server_port\": 8080\n"
            "}");
  AppConfig back = Load();
  ASSERT_TRUE(back.providers);
  EXPECT_EQ(back.providers->front().headers, p.headers);
  EXPECT_EQ(back.providers->front().retries, 2);
}

TEST_F(ConfigFolder, SaveCreatesADeletedFolderAgain) {
  ASSERT_TRUE(Save(withProviders({}, 8080)));
  // Takes away the parent as well as the configuration folder, so the second save has to create
  // the whole path again and cannot rely on the first save having done so.
  fs::remove_all(root);
  ASSERT_TRUE(Save(withProviders({}, 8181)));
  EXPECT_EQ(fileText(), "{\n  \"providers\": [],\n  \"server_port\": 8181\n}");
}

// Each failure leaves config.json as it was and no temporary file. Running as root, permissions
// stop nothing, so the failures come from things in the way and from a file size limit.
TEST_F(ConfigFolder, SaveFailures) {
  struct Case {
    std::string name;
    // The file put inside it shows afterwards that a failed save did not clear the obstacle away.
    std::string inTheWay;    // a non-empty folder of this name inside the configuration folder
    bool configIsFolder;     // config.json itself is the folder in the way
    std::size_t sizeLimit;   // of any file the process writes; 0 for none
    // A prefix is enough, because the temporary file's name goes on with a changing part after
    // ".tmp-".
    std::string error;       // prefix of the returned error
    std::string logLine;
  } cases[] = {
      {"rename fails", "config.json", true, 0,
       "保存配置失败: rename " + configFile().string() + ".tmp-",
       "ERROR 重命名配置文件失败 error="},
      {"temporary file cannot be written", "", false, 64,  // the key file's 32 bytes fit
       "写入配置失败: write " + configFile().string() + ".tmp-",
       "ERROR 写入临时配置失败 error="},
      {"key cannot be protected", "master.key", false, 0, "序列化配置失败: ",
       "ERROR 序列化配置失败 error="},
  };
  const std::string previous = R"({"providers":[],"server_port":1234})";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    // Also drops a master key held in memory. With one left from an earlier case, the save might
    // not need master.key at all and would miss the folder standing in its place.
    useMasterKeyStore(MasterKeyStore::keyFile);
    if (!c.inTheWay.empty()) {
      fs::create_directories(dir() / c.inTheWay);
      writeFile(dir() / c.inTheWay / "keep", "kept");
    }
    // When config.json is itself the folder in the way, there is no previous file to write or to
    // compare later.
    if (!c.configIsFolder) writeConfig(previous);
    log.clear();

    Status saved;
    {
      // The limit applies to any file the process writes, so it is lifted at the end of this
      // block, before the checks. An empty optional means no limit is set.
      std::optional<FileSizeLimit> limit;
      if (c.sizeLimit) limit.emplace(c.sizeLimit);
      // The non-empty provider key makes the save need the master key. Port 5555 differs from the
      // 1234 on disk, so a file that was replaced after all would show.
      saved = Save(withProviders({provider("p", "sk-never-in-the-clear")}, 5555));
    }
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with(c.error)) << saved.error().message();
    EXPECT_TRUE(log.logged(c.logLine)) << log.joined();
    EXPECT_FALSE(log.logged("配置保存成功"));
    // Only temporaries are ruled out here; a key file made before the save failed is allowed to
    // stay.
    for (const auto& name : entries(dir())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    if (!c.inTheWay.empty()) {
      EXPECT_EQ(readFile(dir() / c.inTheWay / "keep"), "kept");
    }
    if (!c.configIsFolder) {
      EXPECT_EQ(fileText(), previous);
      EXPECT_EQ(Load().server_port, 1234);
    }
  }
}

TEST_F(ConfigFolder, FolderRule) {
  const std::string home = (root / "home").string();
  struct Case {
    std::string name;
    std::optional<std::string> home;
    // None unsets the variable and "" sets it to nothing; both lead to the folder under the home
    // folder.
    std::optional<std::string> appData;
    fs::path dir;
    std::string logLine;
  } cases[] = {
      {"APPDATA set", home, root.string(), root / "brisel", ""},
      {"APPDATA empty", home, "", fs::path(home) / "AppData" / "Roaming" / "brisel", ""},
      {"APPDATA unset", home, std::nullopt, fs::path(home) / "AppData" / "Roaming" / "brisel", ""},
      {"no home folder", std::nullopt, root.string(), ".brisel",
       "ERROR 获取用户主目录失败 error=\"环境变量 HOME 未设置\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are set anew in each round, and the guards end with it, so one case's values
    // do not reach the next.
    ScopedEnv homeEnv("HOME", c.home);
    ScopedEnv appDataEnv("APPDATA", c.appData);
    log.clear();
    // Without HOME the answer is the relative .brisel even though APPDATA is set, so APPDATA does
    // not make up for a missing home folder.
    EXPECT_EQ(getConfigDir(), c.dir);
    if (!c.logLine.empty()) {
      EXPECT_TRUE(log.logged(c.logLine)) << log.joined();
    }
    // Once getConfigPath has returned, the folder exists, missing parents included. The case
    // without a home is left out, as its relative path would depend on the working directory.
    if (c.home) {
      EXPECT_EQ(getConfigPath(), c.dir / "config.json");
      EXPECT_TRUE(fs::is_directory(c.dir));
      EXPECT_EQ(mode(c.dir), 0755u);
    }
  }
}

TEST_F(ConfigFolder, UncreatableFolderFallsBackToTheBareName) {
  // A plain file where a parent folder is needed stops mkdir even for root, which permissions
  // would not.
  writeFile(root / "plain-file", "");
  ScopedEnv appDataEnv("APPDATA", (root / "plain-file").string());
  EXPECT_EQ(getConfigPath(), fs::path("config.json"));
  // The dir field names the folder that was wanted, while the error names plain-file, the path
  // where creating it stopped.
  EXPECT_TRUE(log.logged("ERROR 创建配置目录失败 dir=" + (root / "plain-file" / "brisel").string() +
                     " error=\"mkdir " + (root / "plain-file").string() + ": Not a directory\""))
      << log.joined();
}

}  // namespace
}  // namespace brisel::config::testing
