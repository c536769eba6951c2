/*
 * Takes a small fixture tree from loading through rendering to its log line, then loads the
 * embedded tree through the registry's free functions. Those work on shared state, while the first
 * test builds its own set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/embedded.hpp"
#include "logger/diagnostic.hpp"
#include "prompts/registry.hpp"
#include "prompts/template_set.hpp"

namespace brisel::prompts {
namespace {

// Captures diagnostic lines (without their date) while alive.
class LogCapture {
 public:
  LogCapture() {
    diag::setLineWriter([this](std::string_view line) {
      // The date and time are the first two fields; dropping them makes records comparable between
      // runs.
      auto record = std::string(line.substr(line.find(' ', line.find(' ') + 1) + 1));
      if (!record.empty() && record.back() == '\n') record.pop_back();
      lines.push_back(std::move(record));
    });
  }
  ~LogCapture() { diag::setLineWriter({}); }
  std::vector<std::string> lines;
};

TEST(TemplateSet, LoadsCompilesAndRendersFixtures) {
  const EmbeddedFile files[] = {
      {"a/x.txt", "A\r\n{% if x == \"y\" %}\r\nB\r\n{% endif %}\r\nC"},
      {"a/notes.md", "ignored"},
  };
  LogCapture log;
  auto set = TemplateSet::load(files);
  EXPECT_EQ(set.loadedCount(), 1u);
  // The .md file is neither counted nor named.
  EXPECT_EQ(set.names(), std::vector<std::string>{"a/x.txt"});
  const Values y{{"x", "y"}};
  EXPECT_EQ(set.render("a/x.txt", &y).value(), "A\r\n\r\nB\r\n\r\nC");
  EXPECT_EQ(set.render("a/x.txt", nullptr).value(), "A\r\n\r\nC");
  EXPECT_EQ(log.lines, std::vector<std::string>{"INFO 提示词模板加载完成 count=1"});
}

// Loading twice must leave count and names in agreement. Failed files are counted but not named,
// so equality also means that each one compiled.
TEST(Registry, LoadsTheEmbeddedTree) {
  loadTemplates();
  loadTemplates();
  EXPECT_GT(loadedCount(), 0u);
  EXPECT_EQ(templateNames().size(), loadedCount());
}

}  // namespace
}  // namespace brisel::prompts
