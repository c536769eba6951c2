// The model list of one provider, offered by the editor as suggestions.

#include "app/app.hpp"
#include "app/engine_call.hpp"
#include "llm/endpoints.hpp"
#include "llm/model_list.hpp"

namespace brisel::app {

// Like the connection test: the given record as it is, no log, no lock.
Result<std::vector<std::string>> App::ListModels(const config::ProviderConfig& provider) const {
  auto limited = Context::withTimeout(ctx, llm::endpoints::modelListLimit);
  auto ids = runOnEngine(deps.engine, llm::ListModels(deps.client, limited, provider));
  limited->cancel();
  return ids;
}

}  // namespace brisel::app
