/*
 * Decodes the page's JSON argument arrays into typed values, calls App with them and turns its
 * answers back into JSON. Handlers read arguments by position and return the first decoding error
 * before App's method is called. Methods with nothing to return answer null. The lookups at the
 * end hand out handlers from two tables, one of blocking functions and one of coroutines, so a
 * name may have to be looked for in both.
 */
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
#include "services/solve_service.hpp"

namespace brisel::app {

namespace bj = boost::json;

namespace {

// The argument at `index`, null when the page passed fewer.
const bj::value& argument(const bj::array& args, std::size_t index) {
  // Static because a reference to it is returned. The other branch refers into `args`, so the
  // result must not outlive that array.
  static const bj::value kNull;
  return index < args.size() ? args[index] : kNull;
}

Error argumentError(std::size_t index, std::string_view method, const Error& cause) {
  // `index` counts from 0 and the message from 1, so a bad first argument is reported as 1.
  return Error(fmt::format(texts::kBadArgument, index + 1, method, cause.message()));
}

// The arguments are bound through one-key records so they get the binder's type checks.
Result<std::int64_t> integerArgument(const bj::array& args, std::size_t index,
                                     std::string_view method) {
  std::int64_t value = 0;
  // A missing argument becomes {"value": null} and leaves the zero above. SavePort called with []
  // therefore asks App for port 0, which its range check of 1 to 65535 refuses.
  bj::value holder = bj::object{{"value", argument(args, index)}};
  JsonBinder binder(holder, std::string(method));
  binder.field("value", value);
  if (auto bound = binder.status(); !bound) {
    return fail(argumentError(index, method, bound.error()));
  }
  return value;
}

Result<std::string> stringArgument(const bj::array& args, std::size_t index,
                                   std::string_view method) {
  std::string value;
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
  // The argument is itself the record, so its keys are bound directly, without the one-key holder.
  JsonBinder binder(argument(args, index), "ProviderConfig");
  config::bindProviderConfig(binder, provider);
  if (auto bound = binder.status(); !bound) {
    return fail(argumentError(index, method, bound.error()));
  }
  return provider;
}

Result<std::optional<std::vector<config::ProviderConfig>>> providerListArgument(
    const bj::array& args, std::size_t index, std::string_view method) {
  // Optional so that null and an empty list stay apart: null leaves it unset and is stored as
  // absent, while [] gives a list of no providers.
  std::optional<std::vector<config::ProviderConfig>> providers;
  bj::value holder = bj::object{{"value", argument(args, index)}};
  JsonBinder binder(holder, std::string(method));
  binder.list("value", "ProviderConfig", providers, config::bindProviderConfig);
  if (auto bound = binder.status(); !bound) {
    return fail(argumentError(index, method, bound.error()));
  }
  return providers;
}

Result<config::ServiceSettings> settingsArgument(const bj::array& args, std::size_t index,
                                                 std::string_view method) {
  config::ServiceSettings settings;
  JsonBinder binder(argument(args, index), "ServiceSettings");
  config::bindServiceSettings(binder, settings);
  if (auto bound = binder.status(); !bound) {
    return fail(argumentError(index, method, bound.error()));
  }
  return settings;
}

Result<services::SolveRequest> solveRequestArgument(const bj::array& args, std::size_t index,
                                                    std::string_view method) {
  services::SolveRequest request;
  // The record name and the binding function belong to the solve request itself, so a preview
  // reads the same keys as a solve call.
  JsonBinder binder(argument(args, index), std::string(services::SolveRequest::kRecord));
  services::bindJson(binder, request);
  if (auto bound = binder.status(); !bound) {
    return fail(argumentError(index, method, bound.error()));
  }
  return request;
}

// Shared ending of the methods that return only a Status: an error passes through, success becomes
// JSON null.
Result<bj::value> nothingOr(Status status) {
  if (!status) return fail(status.error());
  return bj::value(nullptr);
}

Result<bj::value> getProviderTypes(App& app, const bj::array&) {
  bj::array rows;
  for (const auto& row : app.GetProviderTypes()) rows.emplace_back(llm::toJson(row));
  return bj::value(std::move(rows));
}

// Providers whose stored key could not be opened say so with "key_error": true.
Result<bj::value> getConfig(App& app, const bj::array&) {
  // A copy taken under App's lock. The JSON is made from this same copy, so row i below is
  // provider i even if a save comes in meanwhile.
  auto config = app.GetConfig();
  auto json = config::toJson(config);
  // An absent list is written as null, on which as_array() would throw.
  if (config.providers) {
    auto& rows = json["providers"].as_array();
    for (std::size_t i = 0; i < config.providers->size(); ++i) {
      if ((*config.providers)[i].key_error) rows[i].as_object()["key_error"] = true;
    }
  }
  return bj::value(std::move(json));
}

Result<bj::value> saveProviders(App& app, const bj::array& args) {
  auto providers = providerListArgument(args, 0, "SaveProviders");
  if (!providers) return fail(providers.error());
  // The star opens only the Result; the optional inside is moved on as it is, so null reaches App
  // as an absent list.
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
  // An unusable port is an answer here, not an error: CheckPort(70000) gives a record with false
  // and a text, while SavePort(70000) fails.
  return toJson(app.CheckPort(*port));
}

// Takes `args` by value because the coroutine may still be suspended after its caller has
// returned; the copy lives in its frame. `app` is only a reference and has to outlive the wait.
boost::asio::awaitable<Result<bj::value>> testProvider(App& app, bj::array args) {
  auto provider = providerArgument(args, 0, "TestProvider");
  if (!provider) co_return fail(provider.error());
  auto test = app.TestProvider(std::move(*provider));
  // A failed test still yields a TestResult; the error returned by this handler is for an argument
  // that cannot be decoded.
  auto result = co_await std::move(test);
  co_return toJson(result);
}

Result<bj::value> cancelTest(App& app, const bj::array&) {
  // Ends all tests in progress, not a chosen one, and answers null whether or not there were any.
  app.CancelTest();
  return bj::value(nullptr);
}

Result<bj::value> getSettings(App& app, const bj::array&) {
  return bj::value(config::toJson(app.GetSettings()));
}

Result<bj::value> saveSettings(App& app, const bj::array& args) {
  // App::SaveSettings replaces the stored settings with this record as a whole, so a key the page
  // leaves out does not keep its stored value.
  auto settings = settingsArgument(args, 0, "SaveSettings");
  if (!settings) return fail(settings.error());
  return nothingOr(app.SaveSettings(std::move(*settings)));
}

boost::asio::awaitable<Result<bj::value>> listModels(App& app, bj::array args) {
  auto provider = providerArgument(args, 0, "ListModels");
  if (!provider) co_return fail(provider.error());
  auto listing = app.ListModels(std::move(*provider));
  auto ids = co_await std::move(listing);
  // Unlike a provider test, a listing can fail as a whole; its error then goes back in place of
  // the list.
  if (!ids) co_return fail(ids.error());
  bj::array list;
  for (auto& id : *ids) list.emplace_back(std::move(id));
  co_return bj::value(std::move(list));
}

Result<bj::value> getServiceStatus(App& app, const bj::array&) {
  return toJson(app.GetServiceStatus());
}

Result<bj::value> startService(App& app, const bj::array&) { return nothingOr(app.StartService()); }

// No grace is passed, so StopService's default of 5 seconds applies and the calling thread may be
// held that long.
Result<bj::value> stopService(App& app, const bj::array&) { return nothingOr(app.StopService()); }

Result<bj::value> listPrompts(App& app, const bj::array&) {
  bj::array rows;
  for (const auto& entry : app.ListPrompts()) rows.emplace_back(toJson(entry));
  return bj::value(std::move(rows));
}

Result<bj::value> readPrompt(App& app, const bj::array& args) {
  auto name = stringArgument(args, 0, "ReadPrompt");
  if (!name) return fail(name.error());
  auto texts = app.ReadPrompt(*name);
  if (!texts) return fail(texts.error());
  return toJson(*texts);
}

Result<bj::value> savePrompt(App& app, const bj::array& args) {
  // Arguments are decoded in order and the first failure ends the call, so when both are wrong
  // only argument 1 is reported.
  auto name = stringArgument(args, 0, "SavePrompt");
  if (!name) return fail(name.error());
  auto text = stringArgument(args, 1, "SavePrompt");
  if (!text) return fail(text.error());
  return nothingOr(app.SavePrompt(*name, *text));
}

Result<bj::value> resetPrompt(App& app, const bj::array& args) {
  auto name = stringArgument(args, 0, "ResetPrompt");
  if (!name) return fail(name.error());
  return nothingOr(app.ResetPrompt(*name));
}

Result<bj::value> previewPrompts(App& app, const bj::array& args) {
  auto item = stringArgument(args, 0, "PreviewPrompts");
  if (!item) return fail(item.error());
  auto request = solveRequestArgument(args, 1, "PreviewPrompts");
  if (!request) return fail(request.error());
  auto preview = app.PreviewPrompts(*item, std::move(*request));
  if (!preview) return fail(preview.error());
  return toJson(*preview);
}

// The names are what the page calls, so renaming one breaks its callers. The size must follow the
// list: an 18th entry under 17 does not compile, and a size too large leaves entries with an empty
// name and a null handler.
constexpr std::array<std::pair<std::string_view, BoundMethod>, 17> kMethods{{
    {"GetProviderTypes", getProviderTypes},
    {"GetConfig", getConfig},
    {"SaveProviders", saveProviders},
    {"GetPort", getPort},
    {"SavePort", savePort},
    {"CheckPort", checkPort},
    {"GetSettings", getSettings},
    {"SaveSettings", saveSettings},
    {"CancelTest", cancelTest},
    {"GetServiceStatus", getServiceStatus},
    {"StartService", startService},
    {"StopService", stopService},
    {"ListPrompts", listPrompts},
    {"ReadPrompt", readPrompt},
    {"SavePrompt", savePrompt},
    {"ResetPrompt", resetPrompt},
    {"PreviewPrompts", previewPrompts},
}};

// A separate table because these handlers have another signature. findBoundMethod("ListModels")
// gives nullptr; only findEngineMethod knows that name.
constexpr std::array<std::pair<std::string_view, EngineMethod>, 2> kEngineMethods{{
    {"TestProvider", testProvider},
    {"ListModels", listModels},
}};

// Compares names exactly, case included, so "startService" finds nothing. An unknown name gives a
// null pointer, which the caller must test before calling.
template <class Method, std::size_t N>
Method findIn(const std::array<std::pair<std::string_view, Method>, N>& table,
              std::string_view name) {
  for (const auto& [methodName, method] : table) {
    if (methodName == name) return method;
  }
  return nullptr;
}

}  // namespace

BoundMethod findBoundMethod(std::string_view name) { return findIn(kMethods, name); }

EngineMethod findEngineMethod(std::string_view name) { return findIn(kEngineMethods, name); }

}  // namespace brisel::app
