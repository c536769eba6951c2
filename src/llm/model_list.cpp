/*
 * Fetches the ids of a provider's models. ListModels gets key, headers and secrets from
 * EndpointOf, sends the request built by listRequest and gives the response to listed, which
 * separates failed exchanges, bad statuses and usable bodies. Failures from that step return to
 * ListModels, which wraps them and hides the secrets.
 */
#include "llm/model_list.hpp"

#include <algorithm>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "core/json.hpp"
#include "http/client/client.hpp"
#include "llm/chat_model.hpp"
#include "llm/endpoints.hpp"
#include "llm/provider_types.hpp"
#include "llm/texts.hpp"
#include "llm/wire.hpp"

namespace brisel::llm {

namespace {

namespace bj = boost::json;

// The address is built anew from the base, since the endpoint's own URL already ends in the chat
// path. For ollama the bearer value is the placeholder key.
http::ClientRequest listRequest(const config::ProviderConfig& provider, const Endpoint& endpoint) {
  http::ClientRequest request{
      .method = "GET",
      .url = apiURL(BaseURLOf(provider), endpoints::modelsPath),
      .headers = {{"Authorization", "Bearer " + endpoint.apiKey}, {"Accept", "application/json"}},
  };
  if (!endpoint.headers.empty()) http::replaceHeaders(request.headers, endpoint.headers);
  return request;
}

// The ids in {"data": [{"id": …}, …]}, sorted; entries without an id are skipped.
Result<std::vector<std::string>> modelIds(std::string_view body) {
  auto doc = jsonParse(body);
  // A failed parse, a top level that is no object and a missing "data" each end as null, so one
  // check below covers them. An empty array passes and gives an empty list.
  const auto* list = doc ? doc->if_object() : nullptr;
  const auto* data = list ? list->if_contains("data") : nullptr;
  if (!data || !data->is_array()) return fail(fmt::format(texts::kBadReply, body.substr(0, 200)));
  std::vector<std::string> ids;
  for (const auto& entry : data->get_array()) {
    const auto* fields = entry.if_object();
    const auto* id = fields ? fields->if_contains("id") : nullptr;
    if (id && id->is_string()) ids.emplace_back(id->get_string());
  }
  std::ranges::sort(ids);
  return ids;
}

// The failure of an exchange that got no answer, in the user's words.
Error unanswered(const Error& error) {
  // A time-out gets a fixed text; the other failures keep their message and kind.
  if (error.is(ErrorKind::deadline_exceeded)) return Error(std::string(texts::kNoAnswerInTime));
  return Error(fmt::format(texts::kUnreachable, error.message()), error.kind());
}

Result<std::vector<std::string>> listed(Result<http::ClientResponse> response) {
  if (!response) return fail(unanswered(response.error()));
  if (response->status != 200) return fail(wire::httpError(response->status, response->body));
  return modelIds(response->body);
}

}  // namespace

boost::asio::awaitable<Result<std::vector<std::string>>> ListModels(
    http::Client& client, ContextPtr ctx, const config::ProviderConfig& provider) {
  // Answered before EndpointOf, so an ark provider without a key gets an empty list, not an error.
  if (provider.type == kind::ark) co_return std::vector<std::string>{};
  auto endpoint = EndpointOf(provider);
  if (!endpoint) co_return fail(endpoint.error());
  auto request = listRequest(provider, *endpoint);
  auto response = co_await client.fetch(ctx, std::move(request));
  auto ids = listed(std::move(response));
  if (ids) co_return ids;
  // Wrapped before hiding, so that text quoted from the provider's reply goes through hideSecrets
  // too.
  auto error = Error::wrap(texts::kModelListFailed, ids.error());
  co_return fail(hideSecrets(error, endpoint->secrets));
}

}  // namespace brisel::llm
