#pragma once

#include <string_view>

namespace brisel::services {

// System instructions of the services that send a fixed text rather than a template. Line ends
// are LF; the texts take no values.

// The review checklist of the content review service: nine numbered items, each judged "✅" or
// "❌" with the place and reason of the fault.
extern const std::string_view kContentReviewPrompt;

// The instructions of the topic–answer pairing service. The reply it demands is a bare JSON array
// of {"question", "answer"} objects, which the service decodes as it stands.
extern const std::string_view kTopicAnswerPairPrompt;

}  // namespace brisel::services
