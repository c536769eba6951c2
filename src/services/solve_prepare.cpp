/*
 * Checks a solve request and renders its system and user prompts. Unknown items, requests with
 * neither topic nor image, and unknown subjects are refused before the request is changed. Then
 * defaults are filled in, blank lines dropped and the example rendered, because both prompts
 * receive it as `exp_con`. A failed example only leaves that value empty, while a failed prompt
 * ends the preparation. The member functions add the service's own templates and model name to the
 * free ones.
 */
#include <fmt/format.h>

#include "logger/diagnostic.hpp"
#include "prompts/template_set.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"
#include "services/solve_service.hpp"

namespace brisel::services {

namespace {

constexpr std::string_view kDefaultSchoolLevel = "小学";
constexpr std::string_view kDefaultSite = "bd";
// Here and in the user template the first place takes the subject's Dir and the second the item:
// "a" and "b" give "a/b_system.txt". The example template takes an example name in second place.
constexpr std::string_view kSystemTemplate = "{}/{}_system.txt";
constexpr std::string_view kUserTemplate = "{}/{}_user.txt";
constexpr std::string_view kExampleTemplate = "{}/{}.txt";

// An absent text stays absent; one made only of blank lines stays present but becomes "".
void removeEmptyLinesIn(std::optional<std::string>& text) {
  if (text) *text = removeEmptyLines(*text);
}

// The values every solve template receives, the example's `exp_con` aside.
prompts::Values templateValues(const SolveRequest& request, std::string_view item,
                               std::string_view discipline) {
  // Absent optional fields go in as "", so the set of keys is the same for every request. The
  // values are copies and do not follow later changes to the request.
  return {
      {"school_level", request.school_level},
      {"site", request.site},
      {"topic_type", request.topic_type.value_or("")},
      {"topic", request.topic},
      {"answer", request.answer.value_or("")},
      {"analysis", request.analysis.value_or("")},
      {"item", std::string(item)},
      {"discipline", std::string(discipline)},
  };
}

// image_data wins whenever it is present, even empty. Moved out: an image is most of a request's
// size, and the request lives as long as the call.
std::string takeImage(SolveRequest& request) {
  // Both arms are lvalues of one type, so `image` refers to the field in the request itself and
  // the move below really empties it. The optional still has a value afterwards, holding a
  // moved-from string.
  auto& image = request.image_data ? request.image_data : request.image_url;
  return image ? std::move(*image) : std::string();
}

}  // namespace

Result<solveContext> prepareSolve(const prompts::TemplateSet& templates, std::string_view item,
                                  SolveRequest& request) {
  if (!isItem(item)) return fail(fmt::format(texts::kUnsupportedItem, item));
  // Presence decides, not content: an image field holding "" also satisfies the check for an empty
  // topic.
  const bool hasImage = request.image_data.has_value() || request.image_url.has_value();
  if (request.topic.empty() && !hasImage) return fail(std::string(texts::kTopicOrImageRequired));
  const auto discipline = request.discipline.value_or("");
  // A null row means no such subject; an absent discipline is looked up as "".
  const auto* row = findSubject(discipline);
  if (!row) return fail(fmt::format(texts::kUnsupportedSubject, discipline));

  // Written into the request itself, so the caller's object shows the defaults and the cleaned
  // texts after the call.
  if (request.school_level.empty()) request.school_level = kDefaultSchoolLevel;
  if (request.site.empty()) request.site = kDefaultSite;
  request.topic = removeEmptyLines(request.topic);
  removeEmptyLinesIn(request.answer);
  removeEmptyLinesIn(request.analysis);

  // Has to come after the defaults and the cleaning, as it copies the fields at this moment.
  auto values = templateValues(request, item, discipline);
  // The example is rendered from a value set of its own that has no `exp_con`, so it cannot refer
  // to itself. Both prompts below then share `values` with the example in it.
  values["exp_con"] = renderExpCon(templates, *row, request.topic_type.value_or(""), request, item);

  auto system = templates.Render(fmt::format(kSystemTemplate, row->Dir, item), values);
  if (!system) return fail(Error::wrap(texts::kRenderSystemFailed, system.error()));
  auto user = templates.Render(fmt::format(kUserTemplate, row->Dir, item), values);
  if (!user) return fail(Error::wrap(texts::kRenderUserFailed, user.error()));

  // The image is taken only here, after both prompts have rendered, so an earlier failure leaves
  // it in the request.
  return solveContext{
      .systemPrompt = std::move(*system),
      .userPrompt = std::move(*user),
      .useVision = hasImage,
      .imageData = takeImage(request),
      .modelName = {},  // the service's own, set by LLMSolveService::prepareSolve
      .discipline = discipline,
      .item = std::string(item),
  };
}

std::string renderExpCon(const prompts::TemplateSet& templates, const SubjectConfig& row,
                         std::string_view topicType, const SolveRequest& request,
                         std::string_view item) {
  const auto name = fmt::format(kExampleTemplate, row.Dir, exampleName(row, topicType));
  // `discipline` is the table row's Code here, whereas the prompts get the discipline as the
  // request gave it.
  auto rendered = templates.Render(name, templateValues(request, item, row.Code));
  if (rendered) return std::move(*rendered);
  // Not fatal: the warning names the template and the cause, and the prompts are rendered with an
  // empty example.
  diag::warn(texts::kRenderExampleFailed,
             {{texts::kTemplateAttr, name}, {texts::kErrorAttr, rendered.error()}});
  return {};
}

Result<solveContext> LLMSolveService::prepareSolve(std::string_view item,
                                                   SolveRequest& request) const {
  // The qualifier is needed, because the plain name would find this member function instead of the
  // free one.
  auto sc = services::prepareSolve(templates, item, request);
  // Set only on success; an error passes through untouched.
  if (sc) sc->modelName = choice.model;
  return sc;
}

// Gives the free function the service's templates, so a caller supplies only the row, the topic
// type, the request and the item.
std::string LLMSolveService::renderExpCon(const SubjectConfig& row, std::string_view topicType,
                                          const SolveRequest& request,
                                          std::string_view item) const {
  return services::renderExpCon(templates, row, topicType, request, item);
}

}  // namespace brisel::services
