// Preparing a solve: defaults, blank-line removal, the example chosen for the question type, the
// nine template values, and which image the request carries. Expected prompts come from the
// template set's own rendering of the templates the request should select.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "logger/diagnostic.hpp"
#include "logger/events_logger.hpp"
#include "services/solve_service.hpp"
#include "support/dependencies.hpp"
#include "support/log_capture.hpp"

namespace brisel::services {
namespace {

// Members are built in declaration order, so `logger` has to stay above `service`, whose
// initialiser takes it.
class PrepareSolve : public ::testing::Test {
 protected:
  EventsLogger logger;
  LLMSolveService service{nullptr, {"model-x", "openai", "enabled"}, fake::builtInTemplates(),
                          logger, fake::testClient()};
};

// A template that does not render is recorded as a test failure here and gives an empty string, so
// the caller's remaining checks still run.
std::string render(const std::string& name, const prompts::Values& values) {
  auto text = fake::builtInTemplates().Render(name, values);
  EXPECT_TRUE(text) << name << ": " << text.error().message();
  return text.value_or("");
}

// Each row names the directory and the example file that the request should select. The expected
// prompts are then rendered from those names, so the wording of a template can change without
// touching the table.
TEST_F(PrepareSolve, RendersTheSubjectsTemplatesWithTheNineValues) {
  struct Case {
    std::string item;
    SolveRequest request;
    // What the request should come to.
    std::string dir;
    // File name of the example within `dir`, without its `.txt`.
    std::string example;
    std::string schoolLevel;
    std::string site;
    std::string topic;
    std::string answer;
    std::string analysis;
  };
  // Split at LF this gives seven lines. The empty ones, the one of spaces and the one holding only
  // an ideographic space and a CR are dropped, which leaves three. The indent and the CR of the
  // second kept line stay, and no newline follows the last.
  const std::string messy = "第一行\n\n   \n  缩进行\r\n\u3000\r\n末行\n";
  const std::string clean = "第一行\n  缩进行\r\n末行";
  const std::vector<Case> cases = {
      {"topic_answer", {.discipline = "wuli", .topic = "x"},
       "physics", "example_qa", "小学", "bd", "x", "", ""},
      {"topic_answer",
       {.discipline = "shuxue", .topic = messy, .topic_type = "证明题", .school_level = "初中"},
       "math", "example_qa", "初中", "bd", clean, "", ""},
      {"topic_answer",
       {.discipline = "shuxue", .topic = "1+1", .topic_type = "计算题",
        .analysis = "思路\n\n要点", .site = "bc"},
       "math", "example_calculation", "小学", "bc", "1+1", "", "思路\n要点"},
      {"topic_analysis",
       {.discipline = "shuxue", .topic = "t", .topic_type = "奇怪的题型", .answer = "答：5\n \n"},
       "math", "example_qa", "小学", "bd", "t", "答：5", ""},
      {"topic_format",
       {.discipline = "yingyu", .topic = "Choose.", .topic_type = "单选",
        .school_level = "高中", .site = "bc-no-cot"},
       "english", "example_single_choice", "高中", "bc-no-cot", "Choose.", "", ""},
      {"topic_answer",
       {.discipline = "yingyu", .topic = "Choose.", .topic_type = "单选", .site = "custom"},
       "english", "example_single_choice", "小学", "custom", "Choose.", "", ""},
      {"topic_complete", {.discipline = "huaxue", .topic = "实验", .topic_type = "实验题"},
       "chemistry", "example_experiment", "小学", "bd", "实验", "", ""},
      {"topic_analysis",
       {.discipline = "dili", .topic = "地图", .topic_type = "地图阅读", .answer = "答"},
       "geography", "example_mapping", "小学", "bd", "地图", "答", ""},
      {"topic_answer", {.discipline = "yuwen", .topic = "写作文", .topic_type = "作文"},
       "yuwen", "example_composition", "小学", "bd", "写作文", "", ""},
      {"topic_complete", {.discipline = "zhengzhi", .topic = "", .image_data = ""},
       "politics", "example_qa", "小学", "bd", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir + " " + c.item + " " + c.request.topic_type.value_or("(no type)"));
    // `prepareSolve` writes into its request, so it gets a copy, and the expected values are taken
    // from the untouched row.
    auto request = c.request;
    auto sc = service.prepareSolve(c.item, request);
    ASSERT_TRUE(sc) << sc.error().message();

    // Eight of the nine values. The ninth, `exp_con`, is itself rendered from these.
    prompts::Values values = {
        {"school_level", c.schoolLevel}, {"site", c.site},
        {"topic_type", c.request.topic_type.value_or("")},
        {"topic", c.topic},  {"answer", c.answer}, {"analysis", c.analysis},
        {"item", c.item},    {"discipline", *c.request.discipline},
    };
    // The example has to be rendered before the two prompts, because they take its text as a
    // value.
    values["exp_con"] = render(c.dir + "/" + c.example + ".txt", values);
    EXPECT_EQ(sc->systemPrompt, render(c.dir + "/" + c.item + "_system.txt", values));
    EXPECT_EQ(sc->userPrompt, render(c.dir + "/" + c.item + "_user.txt", values));
    EXPECT_EQ(sc->discipline, *c.request.discipline);
    EXPECT_EQ(sc->item, c.item);
    EXPECT_EQ(sc->modelName, "model-x");
    // The request itself carries the defaults and the cleaned texts on.
    EXPECT_EQ(request.school_level, c.schoolLevel);
    // For the first row, which sets neither field, the request must now hold "小学" and "bd".
    EXPECT_EQ(request.site, c.site);
    EXPECT_EQ(request.topic, c.topic);
  }
}

// Guards the table above: the cases must tell their examples apart where it matters.
TEST_F(PrepareSolve, TheMathExamplesDifferAndReachTheAnswerPrompt) {
  SolveRequest proof{.discipline = "shuxue", .topic = "证明", .topic_type = "证明题"};
  // Differs from `proof` in the question type alone.
  SolveRequest sum{.discipline = "shuxue", .topic = "证明", .topic_type = "计算题"};
  auto a = service.prepareSolve("topic_answer", proof);
  auto b = service.prepareSolve("topic_answer", sum);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->systemPrompt, b->systemPrompt);
  const auto* row = findSubject("shuxue");
  // `proof` has been through `prepareSolve` and carries its defaults by now, so the example is
  // rendered from the same request state as the prompt.
  const auto example = service.renderExpCon(*row, "证明题", proof, "topic_answer");
  // An empty string is found in every text, so without this check the next one could pass for
  // nothing.
  EXPECT_FALSE(example.empty());
  // The prompts could differ merely by the question type they quote. Finding the example's text
  // shows that it reached the prompt.
  EXPECT_NE(a->systemPrompt.find(example), std::string::npos);
}

// An optional that holds an empty string counts as an image, and only nullopt counts as none.
// `image_data` wins whenever it is present: with "" as data and a real URL, vision is on and the
// image is "".
TEST_F(PrepareSolve, ImagePresenceNotContentDecidesVision) {
  struct Case {
    std::optional<std::string> imageData;
    std::optional<std::string> imageUrl;
    bool useVision;
    std::string image;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, false, ""},
      {"", std::nullopt, true, ""},
      {"", "https://127.0.0.1:1/a.png", true, ""},
      {"QUJD", "https://127.0.0.1:1/a.png", true, "QUJD"},
      {std::nullopt, "https://127.0.0.1:1/a.png", true, "https://127.0.0.1:1/a.png"},
      {std::nullopt, "", true, ""},
  };
  for (const auto& c : cases) {
    SolveRequest request{.discipline = "shuxue", .topic = "x", .image_url = c.imageUrl,
                         .image_data = c.imageData};
    auto sc = service.prepareSolve("topic_answer", request);
    ASSERT_TRUE(sc) << sc.error().message();
    EXPECT_EQ(sc->useVision, c.useVision) << c.imageData.value_or("-") << c.imageUrl.value_or("-");
    EXPECT_EQ(sc->imageData, c.image);
  }
}

// A copy would hold the image twice for the whole call.
TEST_F(PrepareSolve, TheImageIsMovedOutOfTheRequest) {
  for (const bool asData : {true, false}) {
    SCOPED_TRACE(asData ? "image_data" : "image_url");
    // Long enough to live on the heap. A short string may be stored inside the string object, and
    // its address would then change even on a move.
    const std::string image(4096, 'Q');
    SolveRequest request{.discipline = "shuxue", .topic = "x"};
    auto& field = asData ? request.image_data : request.image_url;
    field = image;
    // Taken before the call, since the field may no longer own the buffer afterwards.
    const char* buffer = field->data();
    auto sc = service.prepareSolve("topic_answer", request);
    ASSERT_TRUE(sc) << sc.error().message();
    EXPECT_EQ(sc->imageData, image);
    // Equal text would also hold for a copy. The same address shows that the buffer itself changed
    // hands.
    EXPECT_EQ(sc->imageData.data(), buffer);
  }
}

TEST_F(PrepareSolve, AnExampleThatFailsToRenderIsLeftOutWithAWarning) {
  // Has to exist before the call whose warning it is to catch.
  testing::LogCapture log;
  // With an empty example map, the question type falls back to `example_qa`, and the directory has
  // no such template.
  SubjectConfig row{.Code = "shuxue", .Name = "数学", .Dir = "nowhere", .TopicTypes = {},
                    .ExampleMap = {}};
  SolveRequest request{.discipline = "shuxue", .topic = "x"};
  const auto example = service.renderExpCon(row, "证明题", request, "topic_answer");
  // Read straight after the call, so the count of one line covers `renderExpCon` alone and not the
  // direct render below.
  const auto lines = log.lines();

  EXPECT_EQ(example, "");
  ASSERT_EQ(lines.size(), 1u);
  // Fails on the same template to obtain the error that the warning should carry.
  const auto failure = fake::builtInTemplates().Render("nowhere/example_qa.txt", prompts::Values{});
  ASSERT_FALSE(failure);
  const auto record = diag::formatRecord(
      diag::Level::warn, "渲染 exp_con 失败",
      {{"template", "nowhere/example_qa.txt"}, {"error", failure.error()}});
  // Searched for within the line, so other text around the record does not matter.
  EXPECT_NE(lines[0].find(record), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace brisel::services
