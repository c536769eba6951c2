// Loading the whole embedded prompt tree, with and without 20 user overrides, and rendering its
// largest system prompt from either.
#include <benchmark/benchmark.h>

#include <map>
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

// 20 overrides as a user might keep them: the fragments that other templates include, and
// templates spread over every subject, each the built-in text with a line added.
constexpr std::size_t kOverrideCount = 20;
// Built on the first call and kept for the process, so every caller gets a reference to the same
// overrides.
const Overrides& twentyOverrides() {
  static const Overrides overrides = [] {
    // The map orders the names, so the picks below don't depend on the order of the embedded
    // files.
    std::map<std::string_view, std::string_view> tree;
    for (const auto& file : embedded::resources()) {
      if (file.path.ends_with(".txt")) tree.emplace(file.path, file.bytes);
    }
    Overrides out;
    // `tree.at` throws for a name that is not an embedded .txt file, so a renamed fragment stops
    // the run instead of shrinking the set.
    auto add = [&](std::string_view name) {
      out.emplace(std::string(name), Override{std::string(tree.at(name)) + "\r\n用户补充的一行。", "bench"});
    };
    for (std::string_view fragment : {"math/math_format.txt", "math/prohibit.txt", "physics/physics_format.txt",
                                      "rewrite/math_format.txt"}) {
      add(fragment);
    }
    std::size_t step = 0;
    // Takes names 0, 7, 14 and so on in sorted order until `out` holds 20. After four fragments
    // that is 16 more picks, the last at index 105 if none repeats a fragment; a smaller tree ends
    // the loop with fewer than 20.
    for (const auto& [name, bytes] : tree) {
      if (out.size() == kOverrideCount) break;
      if (step++ % 7 == 0) add(name);
    }
    return out;
  }();
  return overrides;
}

// Loaded once without overrides, and shared by the search for the largest prompt and the plain
// render benchmark.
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
    // Sizes are in bytes. A failed render is passed over, a tie keeps the earlier name, and the
    // result stays empty if nothing renders.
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
    // Building and destroying the set both fall inside the timed loop.
    templates = set.names().size();
    benchmark::DoNotOptimize(set);
  }
  state.counters["templates"] = static_cast<double>(templates);
  state.SetLabel(std::to_string(embedded::resources().size()) + " files");
}
BENCHMARK(LoadEmbeddedTree)->Unit(benchmark::kMillisecond);

void LoadEmbeddedTreeWith20Overrides(benchmark::State& state) {
  diag::setLineWriter([](std::string_view) {});
  std::size_t overridden = 0;
  for (auto _ : state) {
    auto set = TemplateSet::load(embedded::resources(), twentyOverrides());
    // Reset on each pass, so the counter reports how many overrides one load took up, not a sum
    // over iterations.
    overridden = 0;
    for (const auto& [name, user] : twentyOverrides()) overridden += set.originOf(name) == Origin::override;
    benchmark::DoNotOptimize(set);
  }
  state.counters["overrides"] = static_cast<double>(overridden);
}
BENCHMARK(LoadEmbeddedTreeWith20Overrides)->Unit(benchmark::kMillisecond);

void RenderLargestSystemPrompt(benchmark::State& state) {
  // Found before the loop, which keeps the search and the first load out of the timing.
  const std::string name = largestSystemPrompt();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = loadedSet().Render(name, &kSolveValues);
    // A failed render shows up as 0 bytes in the label and the throughput.
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(name + ", " + std::to_string(bytes) + " bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(RenderLargestSystemPrompt)->Unit(benchmark::kMicrosecond);

void RenderLargestSystemPromptWith20Overrides(benchmark::State& state) {
  // Static because the library may call this function several times while settling the iteration
  // count; the load happens once, outside the loop.
  static const TemplateSet overridden = TemplateSet::load(embedded::resources(), twentyOverrides());
  // The name is chosen from the set without overrides, so both render benchmarks time the same
  // template.
  const std::string name = largestSystemPrompt();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = overridden.Render(name, &kSolveValues);
    bytes = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.SetLabel(name + ", " + std::to_string(bytes) + " bytes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(RenderLargestSystemPromptWith20Overrides)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brisel::prompts
