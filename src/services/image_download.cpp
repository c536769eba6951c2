/*
 * Fetches an image over HTTP and returns it as base64 text with a MIME type. The limits below go
 * into the exchange options before the connection opens; the body is read and encoded only after a
 * 200 status. A failure to connect, another status and a broken read each end the call with a text
 * of their own.
 */
#include <chrono>
#include <string>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "http/client/client.hpp"
#include "services/model_helpers.hpp"
#include "services/texts.hpp"

namespace brisel::services {

namespace {

// 50 * 2^20 = 52,428,800 bytes. Base64 makes that about 70 million characters, still well inside
// the int that EVP_EncodeBlock takes and returns.
constexpr std::size_t kMaxImageBytes = 50u << 20;
constexpr int kMaxRedirects = 10;
constexpr std::chrono::seconds kDownloadLimit{60};
constexpr std::chrono::seconds kConnectLimit{10};
constexpr std::string_view kImageMimePrefix = "image/";

// Standard alphabet with "=" padding.
std::string encodeBase64(std::string_view bytes) {
  // Four characters for each started group of three bytes: 4 bytes give 4 * (6 / 3) = 8
  // characters. EVP_EncodeBlock also writes a closing NUL, which falls on the string's own
  // terminator and is not part of the count it returns.
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(written));
  return encoded;
}

// An image type is kept whole, parameters after a ";" included; anything else, an empty value too,
// becomes the default.
std::string imageMime(std::string_view contentType) {
  if (contentType.starts_with(kImageMimePrefix)) return std::string(contentType);
  return std::string(texts::kDefaultImageMime);
}

}  // namespace

boost::asio::awaitable<Result<ImageData>> downloadImageAsBase64(http::Client& client,
                                                                ContextPtr ctx, std::string url) {
  http::ClientRequest request;
  request.url = std::move(url);
  http::ExchangeOptions options;
  options.timeLimit = kDownloadLimit;
  options.connectLimit = kConnectLimit;
  options.maxRedirects = kMaxRedirects;
  options.maxBody = kMaxImageBytes;
  options.cutBody = true;

  auto response = co_await client.open(std::move(ctx), request, options);
  if (!response) {
    // The address the caller named stays unsaid, and so does anything learnt of it.
    const bool refused = response.error().is(ErrorKind::peer_refused);
    co_return fail(Error::wrap(texts::kDownloadFailed,
                               refused ? Error(std::string(texts::kAddressNotAllowed))
                                       : response.error()));
  }
  if (response->status() != 200) {
    co_return fail(fmt::format(texts::kDownloadStatus, response->status()));
  }
  auto body = co_await response->readAll();
  if (!body) co_return fail(Error::wrap(texts::kReadImageFailed, body.error()));
  co_return ImageData{encodeBase64(*body), imageMime(response->header("Content-Type"))};
}

}  // namespace brisel::services
