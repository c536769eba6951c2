#include "http/client/client.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/engine.hpp"
#include "http/client/exchange.hpp"
#include "http/client/texts.hpp"

namespace brisel::http {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string connectionKey(const Url& url) {
  return fmt::format("{}://{}:{}", url.scheme, url.host, url.port);
}

std::string exchangePrefix(const ClientRequest& request) {
  return fmt::format(client_texts::kExchange, request.method, request.url);
}

// The request to send after a redirect: 303 (and 301/302 after a POST) turn into a GET without
// a body; the key is not sent to another host.
void followRedirect(ClientRequest& request, const Url& from, const Url& to, int status) {
  const bool toGet = status == 303 ? request.method != "HEAD"
                                   : (status == 301 || status == 302) && request.method == "POST";
  if (toGet) {
    request.method = "GET";
    request.body.clear();
    std::erase_if(request.headers, [](const Header& h) {
      return equalsIgnoringCase(h.name, "Content-Type") ||
             equalsIgnoringCase(h.name, "Content-Length");
    });
  }
  if (from.host != to.host) {
    std::erase_if(request.headers, [](const Header& h) {
      return equalsIgnoringCase(h.name, "Authorization") || equalsIgnoringCase(h.name, "Cookie");
    });
  }
  request.url = to.toString();
}

// One exchange on a pooled or a new connection. A pooled connection that the peer closed before
// answering is replaced by a new one once.
asio::awaitable<Result<std::shared_ptr<ClientExchange>>> exchange(
    std::shared_ptr<ClientState> client, ContextPtr ctx, Url url, const ClientRequest& request,
    ExchangeOptions options) {
  const auto key = connectionKey(url);
  const auto caller = co_await asio::this_coro::executor;
  const auto executor = exchangeExecutor(caller, client->engine);
  for (int attempt = 0;; ++attempt) {
    // The connection lives on the exchange's loop, so its reads complete where the caller is.
    auto conn = attempt == 0 ? client->take(key, executor) : nullptr;
    if (!conn) conn = std::make_shared<ClientConnection>(executor, key);
    auto ex =
        std::make_shared<ClientExchange>(executor, client, conn, ctx, url, options, request.method);
    auto started = co_await startExchange(ex, request);
    if (started) co_return ex;
    asio::post(executor, [ex] { releaseExchange(*ex); });
    if (!ex->retryable || attempt > 0 || ctx->done()) co_return fail(started.error());
  }
}

asio::awaitable<Result<std::string_view>> closedStream() {
  co_return fail(std::string(client_texts::kStreamClosed));
}

}  // namespace

std::string_view findHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equalsIgnoringCase(h.name, name)) return h.value;
  }
  return {};
}

void replaceHeaders(std::vector<Header>& headers, const std::vector<Header>& extra) {
  std::erase_if(headers, [&](const Header& h) {
    return std::ranges::any_of(extra,
                               [&](const Header& e) { return equalsIgnoringCase(h.name, e.name); });
  });
  headers.insert(headers.end(), extra.begin(), extra.end());
}

ResponseStream::ResponseStream() = default;
ResponseStream::ResponseStream(std::shared_ptr<ClientExchange> exchange)
    : exchange_(std::move(exchange)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&& other) noexcept {
  if (this != &other) {
    close();
    exchange_ = std::move(other.exchange_);
  }
  return *this;
}
ResponseStream::~ResponseStream() { close(); }

int ResponseStream::status() const { return exchange_->status; }

const std::vector<Header>& ResponseStream::headers() const { return exchange_->headers; }

void ResponseStream::releaseHeaders() {
  if (exchange_) std::vector<Header>().swap(exchange_->headers);
}

// Not a coroutine itself: a streamed reply reads once per fragment, and a frame less each time
// is felt.
asio::awaitable<Result<std::string_view>> ResponseStream::read() {
  if (!exchange_) return closedStream();
  return readBody(exchange_);
}

asio::awaitable<Result<std::string>> ResponseStream::readAll() {
  std::string body;
  for (;;) {
    auto piece = co_await read();
    if (!piece) co_return fail(piece.error());
    if (piece->empty()) co_return body;
    body.append(*piece);
  }
}

asio::awaitable<bool> ResponseStream::finish(std::chrono::milliseconds grace) {
  constexpr std::size_t kDrainLimit = 64 * 1024;
  auto ex = exchange_;
  if (!ex) co_return false;
  // The end usually came with the last bytes read: no need for a timer then.
  auto buffered = endsInBuffer(ex);
  const bool ended = co_await runOn(ex->executor, std::move(buffered));
  if (ended) co_return true;
  auto limit = Context::withTimeout(ex->ctx, grace);
  std::weak_ptr<ClientExchange> weak = ex;
  auto closeOnLimit = limit->onDone([weak] {
    auto e = weak.lock();
    if (!e) return;
    asio::post(e->executor, [e] {
      if (!e->released && !e->ended) e->conn->abort();
    });
  });
  for (std::size_t drained = 0; drained <= kDrainLimit;) {
    auto piece = co_await read();
    if (!piece) co_return false;
    if (piece->empty()) co_return true;
    drained += piece->size();
  }
  close();
  co_return false;
}

void ResponseStream::close() {
  auto ex = std::move(exchange_);
  if (!ex) return;
  auto executor = ex->executor;
  asio::post(executor, [ex = std::move(ex)] { releaseExchange(*ex); });
}

Client::Client(Engine& engine, ClientOptions options)
    : state_(std::make_shared<ClientState>(engine.get_executor(), std::move(options))) {}

Client::~Client() = default;

asio::awaitable<Result<ResponseStream>> Client::open(ContextPtr ctx, const ClientRequest& original,
                                                     ExchangeOptions options) {
  // Copied only when a redirect changes it: a model request body is many kilobytes, and a
  // thousand of them may be on their way at once.
  std::optional<ClientRequest> redirected;
  const ClientRequest* request = &original;
  const auto prefix = exchangePrefix(original);
  // Loading the system's CA store costs more than a whole plain exchange, so only TLS loads it;
  // a configured extra CA file is checked by every exchange, so that a broken one shows at once.
  const auto tlsFailure = [this](bool needed) -> std::optional<Error> {
    if (!needed) return std::nullopt;
    auto tls = state_->tlsContext();
    if (!tls) return tls.error();
    return std::nullopt;
  };
  if (auto failed = tlsFailure(!state_->options.extraCaFile.empty())) {
    co_return fail(Error::wrap(prefix, *failed));
  }
  auto url = parseUrl(original.url);
  if (!url) co_return fail(Error::wrap(prefix, url.error()));
  auto exCtx = options.timeLimit.count() > 0 ? Context::withTimeout(ctx, options.timeLimit) : ctx;

  for (int redirects = 0;; ++redirects) {
    if (auto failed = tlsFailure(url->tls())) co_return fail(Error::wrap(prefix, *failed));
    auto ex = co_await exchange(state_, exCtx, *url, *request, options);
    if (!ex) co_return fail(ex.error());
    ResponseStream response(std::move(*ex));
    const auto location = std::string(response.header("Location"));
    if (options.maxRedirects <= 0 || !isRedirect(response.status()) || location.empty()) {
      co_return response;
    }
    if (redirects == options.maxRedirects) {
      co_return fail(Error::wrap(prefix, Error(fmt::format(client_texts::kTooManyRedirects,
                                                           options.maxRedirects))));
    }
    auto next = resolveUrl(*url, location);
    if (!next) co_return fail(Error::wrap(prefix, next.error()));
    if (!redirected) redirected = original;
    followRedirect(*redirected, *url, *next, response.status());
    request = &*redirected;
    url = std::move(next);
  }
}

void Client::closeIdle() { state_->closeIdle(); }

asio::awaitable<Result<ClientResponse>> Client::fetch(ContextPtr ctx, ClientRequest request,
                                                      ExchangeOptions options) {
  auto opened = co_await open(std::move(ctx), request, options);
  if (!opened) co_return fail(opened.error());
  auto body = co_await opened->readAll();
  if (!body) co_return fail(body.error());
  ClientResponse response{opened->status(), opened->headers(), std::move(*body)};
  co_return response;
}

}  // namespace brisel::http
