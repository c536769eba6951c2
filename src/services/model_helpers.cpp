/*
 * Prepares what goes into a model call: a stamped system message, an inline image, a debug record
 * and text freed of blank lines. An image input is told apart by its prefix alone; a web address
 * leads to a download, while a data URL or bare base64 is answered from the string itself. The
 * base64 is passed on without being decoded.
 */
#include "services/model_helpers.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "core/timefmt.hpp"
#include "core/utf8.hpp"
#include "logger/diagnostic.hpp"
#include "services/texts.hpp"

namespace brisel::services {

namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kDataPrefix = "data:";

}  // namespace

// The record holds the prompt as given, without the time stamp that the message gets.
llm::Message SystemMessage(std::string_view prompt) {
  diag::write(diag::Level::debug, texts::kSystemPromptRecord, {{texts::kPromptAttr, prompt}});
  const auto stamp = formatRequestStamp(WallClock::now());
  return llm::Message::System(fmt::format(texts::kSystemStamp, stamp, prompt));
}

boost::asio::awaitable<Result<ImageData>> parseImageData(http::Client& client, ContextPtr ctx,
                                                         std::string input) {
  if (input.starts_with(kHttpPrefix) || input.starts_with(kHttpsPrefix)) {
    co_return co_await downloadImageAsBase64(client, std::move(ctx), std::move(input));
  }
  if (!input.starts_with(kDataPrefix)) {
    co_return ImageData{std::move(input), std::string(texts::kDefaultImageMime)};
  }
  // The base64 alphabet has no comma, so the first one ends the header.
  const auto comma = input.find(',');
  if (comma == std::string::npos) co_return fail(std::string(texts::kInvalidImageData));
  static const re2::RE2 mimePattern("data:([^;]+);base64");
  // A view into `input`: the match has to finish, with the type copied into `mime`, before the
  // erase below shifts those characters.
  const std::string_view header(input.data(), comma);
  std::string mime;
  // "data:image/jpeg;base64" yields "image/jpeg"; a header of just "data:image/jpeg" does not
  // match and gets the default type.
  if (!re2::RE2::PartialMatch(header, mimePattern, &mime)) mime = texts::kDefaultImageMime;
  // In place: an image is most of a request's size.
  input.erase(0, comma + 1);
  co_return ImageData{std::move(input), std::move(mime)};
}

void LogLLMCall(std::string_view refType, std::string_view provider, std::string_view model) {
  diag::write(diag::Level::debug, texts::kCallRecord,
              {{texts::kRefTypeAttr, refType}, {texts::kProviderAttr, provider},
               {texts::kModelAttr, model}});
}

std::string removeEmptyLines(std::string_view text) {
  std::string kept;
  bool first = true;
  // The bound is <= so that the piece after the last LF, perhaps empty, is visited too; `begin`
  // then becomes size + 1 and ends the loop. "a\n \nb\n" splits into "a", " ", "b" and "", giving
  // "a\nb".
  for (std::size_t begin = 0; begin <= text.size();) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(begin, end - begin);
    // Trimming only serves the test; a kept line goes in whole, indentation included.
    if (!utf8::trimSpace(line).empty()) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    begin = end + 1;
  }
  return kept;
}

}  // namespace brisel::services
