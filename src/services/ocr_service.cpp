/*
 * Turns a question image into text with one chat model call. The requested style picks the
 * instructions, the image is obtained, both go out as a system and a user message, and the reply
 * is trimmed before it is returned. Instructions are rendered first, so a template failure ends
 * the call before any download. The style matters a second time at the end, where one style has
 * its LaTeX commands replaced.
 */
#include "services/ocr_service.hpp"

#include <array>
#include <chrono>
#include <utility>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "core/utf8.hpp"
#include "llm/chat_model.hpp"
#include "logger/diagnostic.hpp"
#include "prompts/template_set.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"

namespace brisel::services {

namespace {

struct Replacement {
  std::string_view find;
  std::string_view replace;
};

// Applied one after the other, each over the whole text.
constexpr std::array<Replacement, 3> kZybReplacements = {{
    {"\\ce{", "\\mathrm{"},
    {"\\bigotimes", "\\otimes"},
    {"\\text{", "\\mathrm{"},
}};

// One pass from left to right: the search resumes after each match in the source, so inserted text
// is never searched again. `r.find` must not be empty, or the position would stop advancing.
std::string replaceAll(std::string_view text, const Replacement& r) {
  std::string out;
  // Only a first estimate, as "\ce{" with 4 characters grows to "\mathrm{" with 8.
  out.reserve(text.size());
  for (std::size_t at = 0;;) {
    const auto found = text.find(r.find, at);
    if (found == std::string_view::npos) {
      out += text.substr(at);
      return out;
    }
    out += text.substr(at, found - at);
    out += r.replace;
    at = found + r.find.size();
  }
}

// The zyb template is rendered without values. Any other style, the empty one included, is handed
// to the common template as a value, so an unknown code is not refused here.
Result<std::string> renderInstructions(const prompts::TemplateSet& templates,
                                       std::string_view style) {
  if (style == texts::kOcrZybStyle) return templates.Render(texts::kOcrZybTemplate, nullptr);
  const prompts::Values values{{std::string(texts::kOcrTypeValue), std::string(style)}};
  return templates.Render(texts::kOcrTemplate, values);
}

// "ts:<milliseconds since 1970>": makes every OCR request unique to the provider.
std::string timeStamp() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return fmt::format(texts::kOcrStamp, ms.count());
}

}  // namespace

boost::json::value toJson(const OCRResponse& response) {
  return boost::json::object{{"text", response.text}};
}

// In the initializers the inner names mean the parameters, which are moved from; the empty body
// has no use for them afterwards.
OCRService::OCRService(std::shared_ptr<llm::ChatModel> chatModel, llm::ModelChoice choice,
                       const prompts::TemplateSet& templates, http::Client& client)
    : chatModel(std::move(chatModel)),
      choice(std::move(choice)),
      templates(templates),
      client(client) {}

boost::asio::awaitable<Result<OCRResponse>> OCRService::OCR(ContextPtr ctx,
                                                            OCRRequest request) const {
  // Needed on both sides of the model call: for the template before it and the replacements after
  // it.
  const std::string style = request.type.value_or("");
  auto instructions = renderInstructions(templates, style);
  if (!instructions) co_return fail(Error::wrap(texts::kOcrRenderFailed, instructions.error()));

  // `ctx` is passed without a move because Generate still needs it; the image text is moved, so
  // request.image_data must not be read from here on.
  auto image = co_await parseImageData(client, ctx, std::move(request.image_data));
  if (!image) co_return fail(Error::wrap(texts::kImageFailed, image.error()));

  std::vector<llm::Message> messages;
  messages.push_back(SystemMessage(*instructions));
  std::vector<llm::ContentPart> parts;
  // Parts are pushed one at a time, since a braced list would copy its elements, the image among
  // them.
  parts.push_back(
      llm::ContentPart::ImageBase64(std::move(image->base64), std::move(image->mimeType)));
  parts.push_back(llm::ContentPart::Text(timeStamp()));
  messages.push_back(llm::Message::User(std::move(parts)));

  // Written before the call, so a call that fails leaves its record too.
  LogLLMCall(texts::kOcrRefType, choice.kind, choice.model);
  auto option = llm::ThinkingOption(choice.kind, llm::thinking::off);
  auto reply = co_await chatModel->Generate(std::move(ctx), std::move(messages), std::move(option));
  // The failure is both logged with its cause and returned under a prefix.
  if (!reply) {
    diag::error(texts::kOcrCallFailedRecord, {{texts::kErrorAttr, reply.error()}});
    co_return fail(Error::wrap(texts::kOcrCallFailed, reply.error()));
  }

  std::string text(utf8::trimSpace(reply->content));
  if (style == texts::kOcrZybStyle) text = zybPostProcess(text);
  // Taken after the replacements and counted in bytes: a Chinese character in UTF-8 usually adds
  // 3.
  diag::info(texts::kOcrDone, {{texts::kTextLenAttr, text.size()}});
  co_return OCRResponse{std::move(text)};
}

std::string zybPostProcess(std::string_view text) {
  std::string out(text);
  // No replacement text contains another entry's search text, so one step gives the next nothing
  // new to find. Assigning to `out` while it is being read is fine, as replaceAll builds a
  // separate string first.
  for (const auto& replacement : kZybReplacements) out = replaceAll(out, replacement);
  return out;
}

}  // namespace brisel::services
