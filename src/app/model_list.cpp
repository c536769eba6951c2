// The model list of one provider, offered by the editor as suggestions.

#include "app/app.hpp"
#include "llm/endpoints.hpp"
#include "llm/model_list.hpp"

namespace brisel::app {

namespace asio = boost::asio;

namespace {

// Holds its own copy of the record: the bridge call that asked may end first.
asio::awaitable<Result<std::vector<std::string>>> listWithin(http::Client& client,
                                                             ContextPtr parent,
                                                             config::ProviderConfig provider) {
  auto limited = Context::withTimeout(parent, llm::endpoints::modelListLimit);
  auto listing = llm::ListModels(client, limited, provider);
  auto ids = co_await std::move(listing);
  limited->cancel();
  co_return ids;
}

}  // namespace

// Like the connection test: the given record as it is, no log, no lock.
asio::awaitable<Result<std::vector<std::string>>> App::ListModels(
    config::ProviderConfig provider) const {
  return listWithin(deps.client, ctx, std::move(provider));
}

}  // namespace brisel::app
