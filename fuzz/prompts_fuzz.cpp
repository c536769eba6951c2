// Loads the input as a small prompt tree and renders every template: include expansion, tag
// conversion, compiling and execution must survive any bytes. NUL bytes split the input into
// files "a/0.txt", "a/1.txt", "b/2.txt", ..., so includes between them (and cycles) get exercised.
// The last file also stands in as a user's override of the first, and a fault found in it must
// name a line the override has.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/embedded.hpp"
#include "logger/diagnostic.hpp"
#include "prompts/template_set.hpp"

namespace {

using brisel::EmbeddedFile;
using brisel::prompts::Override;
using brisel::prompts::Overrides;
using brisel::prompts::TemplateSet;
using brisel::prompts::Values;

std::vector<EmbeddedFile> splitIntoFiles(std::string_view input, std::deque<std::string>& names) {
  std::vector<EmbeddedFile> files;
  std::size_t from = 0;
  while (true) {
    const auto cut = input.find('\0', from);
    const auto bytes = input.substr(from, cut == std::string_view::npos ? std::string_view::npos : cut - from);
    const std::size_t index = files.size();
    names.push_back((index % 3 == 2 ? "b/" : "a/") + std::to_string(index) + ".txt");
    files.push_back({names.back(), bytes});
    if (cut == std::string_view::npos) return files;
    from = cut + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brisel::diag::setLineWriter([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::deque<std::string> names;
  const auto files = splitIntoFiles(input, names);
  const auto set = TemplateSet::load(files);

  static const Values values = {{"x", "y"}, {"site", "bc"}, {"school_level", "小学"}, {"topic", "{{ .x }}"}};
  for (const auto& file : files) {
    for (const Values* map : {static_cast<const Values*>(nullptr), &values}) {
      auto out = set.Render(file.path, map);
      // Text without any brace is literal text: it renders as itself.
      if (file.bytes.find('{') == std::string_view::npos && (!out || *out != file.bytes)) std::abort();
    }
  }

  if (files.size() < 2) return 0;
  const std::string_view first = files.front().path;
  const std::string_view text = files.back().bytes;
  const Overrides overrides = {{std::string(first), Override{std::string(text), "fuzz"}}};
  const auto overridden = TemplateSet::load(files, overrides);
  if (const auto* fault = overridden.faultOf(first)) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (fault->line < 1 || fault->line > lines || fault->text().empty()) std::abort();
  }
  (void)overridden.Render(first, &values);
  return 0;
}
