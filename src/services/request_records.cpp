// How the service requests other than the solve request bind from JSON; in a file of their own so
// that the binding can be exercised (and fuzzed) without the services.

#include "core/json.hpp"
#include "services/content_review_service.hpp"
#include "services/ocr_service.hpp"
#include "services/rewrite_service.hpp"
#include "services/topic_answer_pair_service.hpp"

namespace brisel::services {

void bindJson(JsonBinder& binder, OCRRequest& request) {
  binder.field("image_data", request.image_data)
      .field("type", request.type)
      .required("ImageData", !request.image_data.empty());
}

void bindJson(JsonBinder& binder, ContentReviewRequest& request) {
  binder.field("text", request.text).required("Text", !request.text.empty());
}

void bindJson(JsonBinder& binder, RewriteRequest& request) {
  binder.field("text", request.text).required("Text", !request.text.empty());
}

void bindJson(JsonBinder& binder, TopicAnswerPairRequest& request) {
  binder.field("topic_image", request.topic_image)
      .field("answer_image", request.answer_image)
      .field("topic_type", request.topic_type)
      .field("discipline", request.discipline)
      .field("school_level", request.school_level)
      .required("TopicImage", !request.topic_image.empty());
}

}  // namespace brisel::services
