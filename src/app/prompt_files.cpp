/*
 * Keeps the user's override files and joins them with the built-in templates. The built-in names
 * drive the reading: readAll asks for one file per name and never lists the folder, so other files
 * in it have no effect. Saving goes through a temporary file that is renamed over the old one, so
 * a failed write leaves the old text in place. Nothing here takes a lock, and two writers of one
 * name would share the temporary file, so callers must take turns.
 */
#include "app/prompt_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/texts.hpp"
#include "config/app_config.hpp"
#include "config/file_io.hpp"
#include "core/embedded.hpp"
#include "logger/diagnostic.hpp"

namespace brisel::app {

namespace {

namespace fs = std::filesystem;

// Far beyond any template; keeps a stray large file from being read whole.
constexpr std::size_t kMaxPromptFile = 4 * 1024 * 1024;
constexpr std::string_view kTemplateSuffix = ".txt";

Status writeNewFile(const fs::path& path, std::string_view text) {
  // O_TRUNC empties a temporary file left over from an interrupted save.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(config::systemError("open", path.string(), errno));
  auto written = config::writeAndSync(fd, text, path);
  // close can be the first to report a failed write, so it counts as a failure; an earlier error
  // from the writing is kept in preference.
  if (::close(fd) != 0 && written) return fail(config::systemError("close", path.string(), errno));
  return written;
}

}  // namespace

const std::vector<std::string>& builtInPromptNames() {
  // Built once, on the first call, and kept until the program ends, so callers may hold the
  // reference.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& file : embedded::resources()) {
      if (file.path.ends_with(kTemplateSuffix)) out.emplace_back(file.path);
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

std::optional<std::string_view> builtInPrompt(std::string_view name) {
  // Applies the same suffix test as the name list, so other embedded resources are not taken for
  // prompts.
  if (!name.ends_with(kTemplateSuffix)) return std::nullopt;
  for (const auto& file : embedded::resources()) {
    if (file.path == name) return file.bytes;
  }
  return std::nullopt;
}

PromptFolder PromptFolder::current() { return PromptFolder(config::getConfigDir() / texts::kPromptsFolder); }

prompts::Overrides PromptFolder::readAll() const {
  prompts::Overrides overrides;
  for (const auto& name : builtInPromptNames()) {
    auto text = read(name);
    if (!text) {
      diag::warn(texts::kPromptReadFailed, {{texts::kAttrFile, fileOf(name).string()}, {texts::kAttrError, text.error()}});
      continue;
    }
    // A read has three outcomes: an error, handled above, no file, which adds nothing, and a text.
    if (*text) overrides.emplace(name, prompts::Override{std::move(**text), fileOf(name).string()});
  }
  return overrides;
}

Result<std::optional<std::string>> PromptFolder::read(std::string_view name) const {
  return config::readWholeFile(fileOf(name), kMaxPromptFile);
}

Status PromptFolder::write(std::string_view name, std::string_view text) const {
  const fs::path path = fileOf(name);
  std::error_code ec;
  // A template's name may contain folders, so the parent can lie deeper than dir_. Folders that
  // exist already are no error.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(config::systemError("mkdir", path.parent_path().string(), ec.value()));
  // The temporary file stays in the target's folder because rename does not work across file
  // systems.
  fs::path temp = path;
  temp += texts::kPromptTempSuffix;
  if (auto written = writeNewFile(temp, text); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // The error is built before unlink, which could overwrite errno.
    Error renamed = config::systemError("rename", temp.string() + " " + path.string(), errno);
    ::unlink(temp.c_str());
    return fail(std::move(renamed));
  }
  return {};
}

Status PromptFolder::remove(std::string_view name) const {
  const fs::path path = fileOf(name);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(config::systemError("remove", path.string(), errno));
  }
  return {};
}

std::shared_ptr<const prompts::TemplateSet> loadPromptTemplates(const PromptFolder& folder) {
  auto set = std::make_shared<const prompts::TemplateSet>(
      prompts::TemplateSet::load(embedded::resources(), folder.readAll()));
  set->warnBrokenOverrides();
  return set;
}

}  // namespace brisel::app
