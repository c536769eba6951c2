// Parses the input as a request body and binds it onto every request record of the API, as the
// reply adapters do: the JSON parser (lone surrogates included; the parse of request bodies
// against the plain one), the binder's type checks, case folding and required fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "services/content_review_service.hpp"
#include "services/ocr_service.hpp"
#include "services/rewrite_service.hpp"
#include "services/solve_service.hpp"
#include "services/topic_answer_pair_service.hpp"

namespace {

template <class R>
void bind(const boost::json::value& value) {
  R record{};
  brisel::JsonBinder binder(value, std::string(R::kRecord));
  bindJson(binder, record);
  (void)binder.status();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = brisel::jsonParse(input);
  // The parse of request bodies must build the same document, or fail the same way.
  auto body = brisel::jsonParseBody(input);
  if (static_cast<bool>(body) != static_cast<bool>(parsed)) __builtin_trap();
  if (parsed && brisel::jsonEncode(*body) != brisel::jsonEncode(*parsed)) __builtin_trap();
  if (!parsed && body.error().message() != parsed.error().message()) __builtin_trap();
  if (!parsed) {
    (void)brisel::utf8::valid(input);
    return 0;
  }
  using namespace brisel::services;
  bind<SolveRequest>(*parsed);
  bind<OCRRequest>(*parsed);
  bind<ContentReviewRequest>(*parsed);
  bind<RewriteRequest>(*parsed);
  bind<TopicAnswerPairRequest>(*parsed);
  (void)brisel::jsonEncode(*parsed);
  return 0;
}
