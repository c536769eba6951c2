// Loading the whole embedded prompt tree, and rendering its largest system prompt.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "core/embedded.hpp"
#include "logger/diagnostic.hpp"
#include "prompts/template_set.hpp"

namespace brisel::prompts {
namespace {

// The values the solve service passes to a system prompt.
const Values kSolveValues = {
    {"school_level", "初中"}, {"site", "bd"},        {"topic_type", "解答题"},
    {"topic", "已知 x + 1 = 2，求 x。"}, {"answer", ""}, {"analysis", ""},
    {"exp_con", "【例题】……"},  {"item", "topic_answer"}, {"discipline", "shuxue"},
};

const TemplateSet& loadedSet() {
  static const TemplateSet set = [] {
    diag::setLineWriter([](std::string_view) {});
    return TemplateSet::load(embedded::resources());
  }();
  return set;
}

// The system prompt whose rendering with the solve values is longest.
std::string largestSystemPrompt() {
  std::string largest;
  std::size_t size = 0;
  for (const auto& name : loadedSet().names()) {
    if (!name.ends_with("_system.txt")) continue;
    auto out = loadedSet().Render(name, &kSolveValues);
    if (out && out->size() > size) {
      size = out->size();
      largest = name;
    }
  }
  return largest;
}

void LoadEmbeddedTree(benchmark::State& state) {
  diag::setLineWriter([](std::string_view) {});
  std::size_t templates = 0;
  for (auto _ : state) {
    auto set = TemplateSet::load(embedded::resources());
    templates = set.names().size();
    benchmark::DoNotOptimize(set);
  }
  state.counters["templates"] = static_cast<double>(templates);
  state.SetLabel(std::to_string(embedded::resources().size()) + " files");
}
BENCHMARK(LoadEmbeddedTree)->Unit(benchmark::kMillisecond);

void RenderLargestSystemPrompt(benchmark::State& state) {
  const std::string name = largestSystemPrompt();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = loadedSet().Render(name, &kSolveValues);
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(name + ", " + std::to_string(bytes) + " bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(RenderLargestSystemPrompt)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brisel::prompts
