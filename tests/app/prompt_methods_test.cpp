// The prompt workbench's bound methods: the list, reading, saving and resetting overrides in the
// configuration folder, the names they accept, and the preview compared with what the fake
// provider receives from the running service.

#include <fstream>
#include <sstream>

#include "core/embedded.hpp"
#include "support/fake_provider.hpp"
#include "support/log_capture.hpp"
#include "support/stamps.hpp"
#include "host_fixture.hpp"

namespace brisel::app::testing {
namespace {

using brisel::testing::LogCapture;
using brisel::testing::splitStamp;
using brisel::testing::unstamped;

constexpr std::string_view kAnswerSystem = "math/topic_answer_system.txt";

// Looks the path up by exact match among the embedded resources. An unknown name fails the test
// through ADD_FAILURE, which does not stop it, so the caller goes on with an empty string.
std::string builtIn(std::string_view name) {
  for (const auto& file : embedded::resources()) {
    if (file.path == name) return std::string(file.bytes);
  }
  ADD_FAILURE() << "no built-in " << name;
  return {};
}

class PromptMethodsTest : public HostTest {
 protected:
  // The base fixture is set up before the calls below, which go through the bridge. A failed
  // ASSERT here also keeps the test body from running.
  void SetUp() override {
    HostTest::SetUp();
    upstream.on("/v1/chat/completions", fake::reply("答案"));
    servicePort = freePort();
    // The port goes into the configuration before any start, because run() later builds its URL
    // from the same servicePort.
    ASSERT_TRUE(call("SavePort", {servicePort}).is_null());
    bj::array providers{providerRecord("a", "openai", "key-a", upstream.url() + "/v1", "model-a", true, true)};
    ASSERT_TRUE(call("SaveProviders", {std::move(providers)}).is_null());
  }

  // Slashes in a template name become folders: "math/math_format.txt" is looked for at
  // root/brisel/prompts/math/math_format.txt.
  fs::path overrideFile(std::string_view name) const { return root / "brisel" / "prompts" / name; }

  // Puts the file on disk without SavePrompt, so a test can plant text which that method would
  // refuse. Binary mode keeps the line ends as given, and the temporary stream is closed at the
  // end of the statement, so the file is complete on return.
  void writeOverride(std::string_view name, std::string_view text) const {
    fs::create_directories(overrideFile(name).parent_path());
    std::ofstream(overrideFile(name), std::ios::binary) << text;
  }

  // A file that cannot be opened gives nullopt, which compares unequal to any expected text; an
  // existing but empty file gives an empty string. Binary mode lets the tests see the real line
  // ends.
  std::optional<std::string> fileText(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string stateOf(std::string_view name) const {
    // The answer is kept in a variable because as_array() returns a reference into it, which the
    // loop needs until its end.
    const auto rows = call("ListPrompts");
    for (const auto& row : rows.as_array()) {
      if (row.at("name").as_string() == name) return std::string(row.at("state").as_string());
    }
    return "absent";
  }

  // Returns once the status reports the service reachable, asking up to 1000 times without a
  // pause. ASSERT_TRUE and FAIL leave just this helper: the failure is recorded, but the calling
  // test runs on.
  void startService() {
    ASSERT_TRUE(call("StartService").is_null());
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (call("GetServiceStatus").at("local_accessible").as_bool()) return;
    }
    FAIL() << "the service never answered";
  }

  // The system (without its stamp) and user messages of the fake's last request.
  std::pair<std::string, std::string> lastMessages() const {
    // The list stays in a local variable since `messages` refers into it; both texts are copied
    // out before it goes. Message 0 is the system one and message 1 the user one. Before any
    // request the result is a pair of empty strings.
    auto requests = upstream.requests();
    if (requests.empty()) return {};
    const auto& messages = requests.back().json.at("messages").as_array();
    return {unstamped(std::string(messages.at(0).at("content").as_string())),
            std::string(messages.at(1).at("content").as_string())};
  }

  // POST /api/llm/run/<item> with `request`; the fake's messages for it.
  std::pair<std::string, std::string> run(std::string_view item, const bj::object& request) const {
    // A status other than 200 is noted without stopping, and then the messages returned may be
    // those of an earlier request.
    auto reply = tryFetch("http://127.0.0.1:" + std::to_string(servicePort) + "/api/llm/run/" + std::string(item),
                          {.method = "POST", .headers = {"Content-Type: application/json"}, .body = jsonEncode(request)});
    EXPECT_EQ(reply.status, 200) << reply.body;
    return lastMessages();
  }

  fake::FakeProvider upstream;
  int servicePort = 0;
};

// The expected names come from the embedded resources themselves, so adding a template needs no
// change here.
TEST_F(PromptMethodsTest, ListsEveryBuiltInTemplateSortedAndReadsItsText) {
  const auto listed = call("ListPrompts");
  const auto& rows = listed.as_array();
  std::vector<std::string> names;
  for (const auto& file : embedded::resources()) {
    if (file.path.ends_with(".txt")) names.emplace_back(file.path);
  }
  std::sort(names.begin(), names.end());
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(rows.size(), names.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Comparing the encoded text also fixes the order of the keys and rules out extra ones, such
    // as an error.
    EXPECT_EQ(jsonEncode(rows[i]), jsonEncode(bj::object{{"name", names[i]}, {"state", "builtin"}}));
  }
  EXPECT_EQ(jsonEncode(call("ReadPrompt", {kAnswerSystem})),
            jsonEncode(bj::object{{"builtin", builtIn(kAnswerSystem)}, {"override", nullptr}}));
}

// The first line ends in a bare LF and the second in CR LF. The first must gain a CR while the
// second stays as it is, not doubled to CR CR LF.
TEST_F(PromptMethodsTest, SaveWritesTheFileWithCrLfAndResetRemovesIt) {
  const std::string text = "# 新的系统提示词\n{{ exp_con }}\r\n末行";
  const std::string written = "# 新的系统提示词\r\n{{ exp_con }}\r\n末行";
  ASSERT_TRUE(call("SavePrompt", {kAnswerSystem, text}).is_null());
  EXPECT_EQ(fileText(overrideFile(kAnswerSystem)), written);
  // Nothing may be left beside the override under the .tmp name once the save has answered.
  EXPECT_FALSE(fs::exists(overrideFile(kAnswerSystem).string() + ".tmp"));
  EXPECT_EQ(stateOf(kAnswerSystem), "override");
  // Reading gives the text as stored, with the converted line ends, not as it was sent.
  EXPECT_EQ(call("ReadPrompt", {kAnswerSystem}).at("override"), bj::value(written));

  // Saving again replaces the file.
  ASSERT_TRUE(call("SavePrompt", {kAnswerSystem, "二"}).is_null());
  EXPECT_EQ(fileText(overrideFile(kAnswerSystem)), "二");

  EXPECT_TRUE(call("ResetPrompt", {kAnswerSystem}).is_null());
  EXPECT_FALSE(fs::exists(overrideFile(kAnswerSystem)));
  EXPECT_EQ(stateOf(kAnswerSystem), "builtin");
  EXPECT_TRUE(call("ReadPrompt", {kAnswerSystem}).at("override").is_null());
  // Resetting a template without an override is no fault.
  EXPECT_TRUE(call("ResetPrompt", {kAnswerSystem}).is_null());
}

TEST_F(PromptMethodsTest, SaveRefusesTextThatDoesNotCompileAndWritesNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"第一行\n第二行\n{% if school_level == \"小学\" %}\n小学", "第 3 行: 未闭合的 {{if}}"},
      {"{% include \"math/math_format.txt\" %}\n{% endif %}", "第 2 行: 多余的 {{end}}"},
      {"{% include \"math/topic_answer_system.txt\" %}", "第 1 行: include 循环: math/topic_answer_system.txt -> math/topic_answer_system.txt"},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(callError("SavePrompt", {kAnswerSystem, text}), error);
  }
  EXPECT_FALSE(fs::exists(overrideFile(kAnswerSystem)));
  EXPECT_EQ(stateOf(kAnswerSystem), "builtin");
}

// Names are matched as written, not as resolved paths: "math/../math/topic_answer_system.txt" and
// the one with "./" would both lead to a real template, yet are refused like an unknown name.
TEST_F(PromptMethodsTest, NamesOutsideTheBuiltInTreeAreRefused) {
  const std::vector<std::string> names = {"",
                                          "math",
                                          "math/nope.txt",
                                          "../config.json",
                                          "math/../math/topic_answer_system.txt",
                                          "/etc/passwd",
                                          "./math/topic_answer_system.txt"};
  for (const auto& name : names) {
    const std::string error = "未知的提示词模板: " + name;
    EXPECT_EQ(callError("ReadPrompt", {name}), error);
    EXPECT_EQ(callError("SavePrompt", {name, "x"}), error);
    EXPECT_EQ(callError("ResetPrompt", {name}), error);
  }
  // Not even the folder exists, so the refused saves stopped before creating anything on disk.
  EXPECT_FALSE(fs::exists(root / "brisel" / "prompts"));
}

// What the preview shows is what a run sends, for the same request.
TEST_F(PromptMethodsTest, PreviewEqualsWhatTheProviderReceives) {
  // Saved before the start, because a running service keeps the templates it started with.
  ASSERT_TRUE(call("SavePrompt", {"math/example_qa.txt", "覆盖的示例：{{ topic_type }}"}).is_null());
  startService();
  struct Case {
    std::string item;
    bj::object request;
  };
  const std::vector<Case> cases = {
      {"topic_answer", {{"discipline", "shuxue"}, {"topic", "1+1=?"}, {"topic_type", "问答"}}},
      {"topic_analysis",
       {{"discipline", "yuwen"}, {"topic", "阅读"}, {"topic_type", "阅读理解"}, {"answer", "答"}, {"school_level", "初中"}}},
      {"topic_format", {{"discipline", "yingyu"}, {"topic", "Read."}, {"site", "bc"}}},
      {"topic_complete", {{"discipline", "huaxue"}, {"topic", "H2O"}, {"topic_type", "计算题"}, {"school_level", "高中"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item + " " + jsonEncode(c.request));
    const auto preview = call("PreviewPrompts", {c.item, c.request});
    // The stamp is split off here and run() drops it from the provider's copy, so just the texts
    // are compared. The ASSERT guards the dereference below.
    auto stamped = splitStamp(std::string(preview.at("system").as_string()));
    ASSERT_TRUE(stamped);
    const auto [system, user] = run(c.item, c.request);
    EXPECT_EQ(stamped->text, system);
    EXPECT_EQ(preview.at("user").as_string(), user);
  }
  // The last run was topic_complete with 高中. Finding it in the system message shows that the
  // request shaped the text, which the equality above would not reveal if both sides ignored the
  // level.
  EXPECT_NE(lastMessages().first.find("高中"), std::string::npos);
  // The saved file is not topic_answer's own system template but a part of its system text, and
  // its placeholder must be filled from the request: topic_type 问答 gives 覆盖的示例：问答.
  const auto withOverride =
      call("PreviewPrompts", {"topic_answer", bj::object{{"discipline", "shuxue"}, {"topic", "x"}, {"topic_type", "问答"}}});
  EXPECT_NE(std::string(withOverride.at("system").as_string()).find("覆盖的示例：问答"), std::string::npos);
}

// The service is not started here, so the bridge itself gives these errors. The second request has
// a valid discipline, which leaves the item name as the thing refused.
TEST_F(PromptMethodsTest, PreviewRefusesWhatARunRefuses) {
  EXPECT_EQ(callError("PreviewPrompts", {"topic_answer", bj::object{{"discipline", "xx"}, {"topic", "x"}}}),
            "不支持的学科: xx");
  EXPECT_EQ(callError("PreviewPrompts", {"nothing", bj::object{{"discipline", "shuxue"}, {"topic", "x"}}}),
            "不支持的操作类型: nothing");
}

// A save counts for the preview at once and for the service from its next start.
TEST_F(PromptMethodsTest, TheServiceTakesOverridesAtItsStart) {
  const bj::object request{{"discipline", "shuxue"}, {"topic", "1+1=?"}};
  startService();
  ASSERT_TRUE(call("SavePrompt", {kAnswerSystem, "新的系统提示词"}).is_null());
  EXPECT_EQ(splitStamp(std::string(call("PreviewPrompts", {"topic_answer", request}).at("system").as_string()))->text,
            "新的系统提示词");
  // The service was started before the save, so it must still send the built-in text although the
  // preview already shows the new one.
  EXPECT_NE(run("topic_answer", request).first, "新的系统提示词");

  ASSERT_TRUE(call("StopService").is_null());
  startService();
  EXPECT_EQ(run("topic_answer", request).first, "新的系统提示词");

  // A reset follows the same rule as a save: the service is restarted before the built-in text is
  // expected back.
  ASSERT_TRUE(call("ResetPrompt", {kAnswerSystem}).is_null());
  ASSERT_TRUE(call("StopService").is_null());
  startService();
  EXPECT_NE(run("topic_answer", request).first, "新的系统提示词");
}

// A file written by hand that does not compile: the start warns and the built-in template serves.
TEST_F(PromptMethodsTest, ABrokenOverrideFallsBackWithAWarningAtTheStart) {
  writeOverride("math/math_format.txt", "公式\r\n{% if site == \"bd\" %}\r\n");
  // Capturing begins before the start, since the warning is written during it.
  LogCapture log;
  startService();
  // Comparing whole vectors demands exactly one such warning. The log gives the line as a field of
  // its own, while the list below puts it in front of the message.
  EXPECT_EQ(log.matching("WARN 提示词覆盖文件无效"),
            std::vector<std::string>{"WARN 提示词覆盖文件无效，改用内置模板 file=" +
                                     overrideFile("math/math_format.txt").string() +
                                     " line=2 error=\"未闭合的 {{if}}\""});
  // Without this flag the test would pass unnoticed if the list had no row for the template.
  bool listed = false;
  const auto rows = call("ListPrompts");
  for (const auto& row : rows.as_array()) {
    if (row.at("name").as_string() != "math/math_format.txt") continue;
    listed = true;
    EXPECT_EQ(jsonEncode(row), jsonEncode(bj::object{{"name", "math/math_format.txt"},
                                                     {"state", "broken"},
                                                     {"error", "第 2 行: 未闭合的 {{if}}"}}));
  }
  EXPECT_TRUE(listed);
  const auto [system, user] = run("topic_answer", bj::object{{"discipline", "shuxue"}, {"topic", "1+1=?"}});
  // The first line of the built-in text is enough to recognise it in the system message. The
  // override's 公式 is searched for with its line break, so the same word inside a longer line does
  // not count.
  const auto format = builtIn("math/math_format.txt");
  EXPECT_NE(system.find(format.substr(0, format.find("\r\n"))), std::string::npos);
  EXPECT_EQ(system.find("公式\r\n"), std::string::npos);
}

}  // namespace
}  // namespace brisel::app::testing
