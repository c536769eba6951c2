#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "config/app_config.hpp"
#include "core/json.hpp"

namespace brisel::config {

// The JSON form of the records, keys in field order, `api_key` as held in memory. The file form
// and the page both start from it.
boost::json::object toJson(const ProviderConfig& provider);
boost::json::object toJson(const ServiceSettings& settings);
// The `service` object is written only when some setting differs from its default.
boost::json::object toJson(const AppConfig& config);

// Binds the fields of one provider (keys matched without regard to letter case).
void bindProviderConfig(JsonBinder& binder, ProviderConfig& provider);
// Binds the service settings present; the others keep their value.
void bindServiceSettings(JsonBinder& binder, ServiceSettings& settings);
// Binds a whole configuration onto `config`; a value of the wrong type is an error.
Status bindAppConfig(const boost::json::value& value, AppConfig& config);

}  // namespace brisel::config
