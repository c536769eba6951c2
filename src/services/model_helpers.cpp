#include "services/model_helpers.hpp"

#include <optional>

#include <boost/json/object.hpp>
#include <fmt/format.h>
#include <re2/re2.h>

#include "core/timefmt.hpp"
#include "logger/diagnostic.hpp"
#include "services/texts.hpp"

namespace brisel::services {

namespace {

constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::string_view kDataPrefix = "data:";

// The Unicode White_Space property: ASCII \t..\r and space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isSpace(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\n': case U'\v': case U'\f': case U'\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

struct Decoded {
  char32_t code;
  std::size_t length;
};

// The code point that starts at text[at], or nothing when the bytes there are not valid UTF-8.
std::optional<Decoded> decodeAt(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (next & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{code, length};
}

// The last code point of `text`, when its bytes are valid UTF-8.
std::optional<Decoded> decodeLast(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  auto decoded = decodeAt(text, start);
  if (!decoded || start + decoded->length != text.size()) return std::nullopt;
  return decoded;
}

boost::json::object thinkingType(std::string_view type) {
  return boost::json::object{{"thinking", boost::json::object{{"type", type}}}};
}

}  // namespace

llm::Message SystemMessage(std::string_view prompt) {
  diag::write(diag::Level::debug, texts::kSystemPromptRecord, {{texts::kPromptAttr, prompt}});
  const auto stamp = formatRequestStamp(WallClock::now());
  return llm::Message::System(fmt::format(texts::kSystemStamp, stamp, prompt));
}

boost::asio::awaitable<Result<ImageData>> parseImageData(std::string input) {
  if (input.starts_with(kHttpPrefix) || input.starts_with(kHttpsPrefix)) {
    co_return co_await downloadImageAsBase64(std::move(input));
  }
  if (!input.starts_with(kDataPrefix)) {
    co_return ImageData{std::move(input), std::string(texts::kDefaultImageMime)};
  }
  const auto comma = input.find(',');
  if (comma == std::string::npos) co_return fail(std::string(texts::kInvalidImageData));
  static const re2::RE2 mimePattern("data:([^;]+);base64");
  const std::string_view header(input.data(), comma);
  std::string mime;
  if (!re2::RE2::PartialMatch(header, mimePattern, &mime)) mime = texts::kDefaultImageMime;
  co_return ImageData{input.substr(comma + 1), std::move(mime)};
}

llm::CallOptions ThinkingOption(std::string_view providerType, std::string_view thinkingMode) {
  const bool on = thinkingMode == texts::kThinkingOn;
  llm::CallOptions option;
  if (providerType == "ark") {
    option.arkThinking = std::string(on ? texts::kThinkingOn : texts::kThinkingOff);
  } else if (providerType == "kimi" || providerType == "zhipu") {
    option.extraFields = thinkingType(on ? texts::kThinkingOn : texts::kThinkingOff);
  } else if (providerType == "qwen" || providerType == "ollama" || providerType == "openai") {
    option.extraFields = {{"enable_thinking", on}};
  } else if (!on) {
    option.extraFields = {{"enable_thinking", false}};
  }
  return option;
}

void LogLLMCall(std::string_view refType, std::string_view provider, std::string_view model) {
  diag::write(diag::Level::debug, texts::kCallRecord,
              {{texts::kRefTypeAttr, refType}, {texts::kProviderAttr, provider},
               {texts::kModelAttr, model}});
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    auto first = decodeAt(text, 0);
    if (!first || !isSpace(first->code)) break;
    text.remove_prefix(first->length);
  }
  while (!text.empty()) {
    auto last = decodeLast(text);
    if (!last || !isSpace(last->code)) break;
    text.remove_suffix(last->length);
  }
  return text;
}

std::string removeEmptyLines(std::string_view text) {
  std::string kept;
  bool first = true;
  for (std::size_t begin = 0; begin <= text.size();) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const auto line = text.substr(begin, end - begin);
    if (!trimSpace(line).empty()) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    begin = end + 1;
  }
  return kept;
}

}  // namespace brisel::services
