#pragma once

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "config/app_config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace brisel::http {
class Client;
}

namespace brisel::llm {

// The ids of the models a provider offers, sorted: GET {base}/models with its key and extra
// headers, within `ctx`. Ark has no such list: none. A failure says why in the user's words (the
// provider's answer, a time-out, an address that cannot be reached), secrets hidden.
boost::asio::awaitable<Result<std::vector<std::string>>> ListModels(
    http::Client& client, ContextPtr ctx, const config::ProviderConfig& provider);

}  // namespace brisel::llm
