#include "app/bindings.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/texts.hpp"
#include "config/config_json.hpp"
#include "core/json.hpp"

namespace brisel::app {

namespace bj = boost::json;

namespace {

// The argument at `index`, null when the page passed fewer.
const bj::value& argument(const bj::array& args, std::size_t index) {
  static const bj::value kNull;
  return index < args.size() ? args[index] : kNull;
}

Error argumentError(std::size_t index, std::string_view method, const Error& cause) {
  return Error(fmt::format(texts::kBadArgument, index + 1, method, cause.message()));
}

// The arguments are bound through one-key records so they get the binder's type checks.
Result<std::int64_t> integerArgument(const bj::array& args, std::size_t index,
                                     std::string_view method) {
  std::int64_t value = 0;
  bj::value holder = bj::object{{"value", argument(args, index)}};
  JsonBinder binder(holder, std::string(method));
  binder.field("value", value);
  if (auto bound = binder.status(); !bound) {
    return fail(argumentError(index, method, bound.error()));
  }
  return value;
}

Result<config::ProviderConfig> providerArgument(const bj::array& args, std::size_t index,
                                                std::string_view method) {
  config::ProviderConfig provider;
  JsonBinder binder(argument(args, index), "ProviderConfig");
  config::bindProviderConfig(binder, provider);
  if (auto bound = binder.status(); !bound) {
    return fail(argumentError(index, method, bound.error()));
  }
  return provider;
}

Result<std::optional<std::vector<config::ProviderConfig>>> providerListArgument(
    const bj::array& args, std::size_t index, std::string_view method) {
  std::optional<std::vector<config::ProviderConfig>> providers;
  bj::value holder = bj::object{{"value", argument(args, index)}};
  JsonBinder binder(holder, std::string(method));
  binder.list("value", "ProviderConfig", providers, config::bindProviderConfig);
  if (auto bound = binder.status(); !bound) {
    return fail(argumentError(index, method, bound.error()));
  }
  return providers;
}

Result<bj::value> nothingOr(Status status) {
  if (!status) return fail(status.error());
  return bj::value(nullptr);
}

Result<bj::value> getProviderTypes(App& app, const bj::array&) {
  bj::array rows;
  for (const auto& row : app.GetProviderTypes()) rows.emplace_back(llm::toJson(row));
  return bj::value(std::move(rows));
}

Result<bj::value> getConfig(App& app, const bj::array&) {
  return bj::value(config::toJson(app.GetConfig()));
}

Result<bj::value> saveProviders(App& app, const bj::array& args) {
  auto providers = providerListArgument(args, 0, "SaveProviders");
  if (!providers) return fail(providers.error());
  return nothingOr(app.SaveProviders(std::move(*providers)));
}

Result<bj::value> getPort(App& app, const bj::array&) { return bj::value(app.GetPort()); }

Result<bj::value> savePort(App& app, const bj::array& args) {
  auto port = integerArgument(args, 0, "SavePort");
  if (!port) return fail(port.error());
  return nothingOr(app.SavePort(*port));
}

Result<bj::value> checkPort(App& app, const bj::array& args) {
  auto port = integerArgument(args, 0, "CheckPort");
  if (!port) return fail(port.error());
  return toJson(app.CheckPort(*port));
}

Result<bj::value> testProvider(App& app, const bj::array& args) {
  auto provider = providerArgument(args, 0, "TestProvider");
  if (!provider) return fail(provider.error());
  return toJson(app.TestProvider(*provider));
}

Result<bj::value> listModels(App& app, const bj::array& args) {
  auto provider = providerArgument(args, 0, "ListModels");
  if (!provider) return fail(provider.error());
  auto ids = app.ListModels(*provider);
  if (!ids) return fail(ids.error());
  bj::array list;
  for (auto& id : *ids) list.emplace_back(std::move(id));
  return bj::value(std::move(list));
}

Result<bj::value> getServiceStatus(App& app, const bj::array&) {
  return toJson(app.GetServiceStatus());
}

Result<bj::value> startService(App& app, const bj::array&) { return nothingOr(app.StartService()); }

Result<bj::value> stopService(App& app, const bj::array&) { return nothingOr(app.StopService()); }

constexpr std::array<std::pair<std::string_view, BoundMethod>, 11> kMethods{{
    {"GetProviderTypes", getProviderTypes},
    {"GetConfig", getConfig},
    {"SaveProviders", saveProviders},
    {"GetPort", getPort},
    {"SavePort", savePort},
    {"CheckPort", checkPort},
    {"TestProvider", testProvider},
    {"ListModels", listModels},
    {"GetServiceStatus", getServiceStatus},
    {"StartService", startService},
    {"StopService", stopService},
}};

}  // namespace

BoundMethod findBoundMethod(std::string_view name) {
  for (const auto& [methodName, method] : kMethods) {
    if (methodName == name) return method;
  }
  return nullptr;
}

}  // namespace brisel::app
