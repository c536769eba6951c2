// POST /bridge/call: {"method": "<Name>", "args": [...]} -> {"result": ...} or {"error": "..."}.

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "app/bindings.hpp"
#include "app/bridge_state.hpp"
#include "app/texts.hpp"
#include "core/json.hpp"
#include "http/server/reply.hpp"

namespace brisel::app {

namespace asio = boost::asio;
namespace bj = boost::json;

namespace {

// At most one of the two pointers is set. Both null means that neither table knows the name, which
// serveCall turns into a 404.
struct Call {
  BoundMethod method = nullptr;
  EngineMethod onEngine = nullptr;
  std::string name;
  bj::array args;
};

// The call's envelope; the method is looked up but not run.
Result<Call> parseCall(std::string_view body) {
  auto parsed = jsonParse(body);
  if (!parsed) return fail(parsed.error());
  const auto* envelope = parsed->if_object();
  const bj::value* method = envelope ? envelope->if_contains("method") : nullptr;
  if (!method || !method->is_string()) return fail(std::string(texts::kMethodNotString));
  Call call;
  call.name = std::string(method->get_string());
  call.method = findBoundMethod(call.name);
  // Searched only when the first table has no match, so a name found in both would run as the
  // blocking kind.
  if (!call.method) call.onEngine = findEngineMethod(call.name);
  // Absent or null "args" leave the array empty; a value of another kind that is not an array
  // fails the call.
  if (const auto* args = envelope->if_contains("args"); args && !args->is_null()) {
    if (!args->is_array()) return fail(std::string(texts::kArgsNotArray));
    call.args = args->get_array();
  }
  return call;
}

// Runs on a worker thread: the bound methods block.
asio::awaitable<Result<bj::value>> runCall(App* app, Call call) {
  // An exception becomes a failed result here, so it reaches the page as an error text instead of
  // leaving the coroutine.
  try {
    co_return call.method(*app, call.args);
  } catch (const std::exception& e) {
    co_return fail(fmt::format(texts::kCallFailed, call.name, e.what()));
  }
}

// Runs on the network engine: the method waits without blocking.
asio::awaitable<Result<bj::value>> runEngineCall(App* app, Call call) {
  try {
    // Only the arguments are moved out; the name stays in this coroutine's own copy of the call,
    // since the handler below needs it.
    auto work = call.onEngine(*app, std::move(call.args));
    co_return co_await std::move(work);
  } catch (const std::exception& e) {
    co_return fail(fmt::format(texts::kCallFailed, call.name, e.what()));
  }
}

}  // namespace

asio::awaitable<void> serveCall(std::shared_ptr<BridgeState> state,
                                http::ServerExchange& exchange) {
  // The token comes first, so an unauthorized request never gets its body parsed or learns which
  // methods exist.
  if (!authorized(*state, exchange)) {
    replyError(exchange, 403, texts::kForbidden);
    co_return;
  }
  auto call = parseCall(exchange.request().body);
  if (!call) {
    replyError(exchange, 400, fmt::format(texts::kBadCall, call.error().message()));
    co_return;
  }
  if (!call->method && !call->onEngine) {
    replyError(exchange, 404, fmt::format(texts::kUnknownMethod, call->name));
    co_return;
  }
  Result<bj::value> outcome = bj::value(nullptr);
  // Both branches move the call away, so what it holds must not be read after this choice.
  if (call->onEngine) {
    auto work = runEngineCall(&state->app, std::move(*call));
    outcome = co_await std::move(work);
  } else {
    auto work = runCall(&state->app, std::move(*call));
    // The method runs on the pool while this coroutine is suspended; with use_awaitable it then
    // resumes on its own executor, not on the worker.
    outcome = co_await asio::co_spawn(state->workers, std::move(work), asio::use_awaitable);
  }
  // A call that ran and failed still answers 200, with "error" in place of "result". The 400, 403
  // and 404 replies mean that no method was run.
  if (!outcome) {
    replyError(exchange, 200, outcome.error().message());
    co_return;
  }
  http::replyJSON(exchange.response(), 200, bj::object{{"result", std::move(*outcome)}});
}

}  // namespace brisel::app
