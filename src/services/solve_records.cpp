/*
 * Reads a solve request's JSON fields into its struct through the binder and writes a solve
 * response out as a JSON object, with the member names as keys.
 */
#include <boost/json/object.hpp>

#include "core/json.hpp"
#include "services/solve_service.hpp"

namespace brisel::services {

void bindJson(JsonBinder& binder, SolveRequest& request) {
  binder.field("discipline", request.discipline)
      .field("topic", request.topic)
      .field("topic_type", request.topic_type)
      .field("image_url", request.image_url)
      .field("answer", request.answer)
      .field("analysis", request.analysis)
      .field("image_data", request.image_data)
      .field("school_level", request.school_level)
      .field("site", request.site);
}

boost::json::value toJson(const SolveResponse& response) {
  boost::json::object object{{"topic", response.topic}};
  // Tests presence, not value, so a stored 0 is still written.
  if (response.retry_after) object["retry_after"] = *response.retry_after;
  return object;
}

}  // namespace brisel::services
