// The embedded control panel page: index.html at / and its files under /assets/.

#include <array>
#include <string_view>
#include <utility>

#include "app/bridge_state.hpp"
#include "app/texts.hpp"
#include "core/embedded.hpp"
#include "http/server/reply.hpp"
#include "http/server/texts.hpp"

namespace brisel::app {

namespace {

// The first suffix that fits wins, so "app.js.map" gets the .map type and not the .js one. Keep
// the array's size equal to its rows: a spare row would hold an empty suffix, which every path
// ends with, and so give an empty type.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kContentTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".map", "application/json"},
}};
constexpr std::string_view kBinary = "application/octet-stream";

// Case matters, so a name ending in ".PNG" falls through to kBinary.
std::string_view contentType(std::string_view path) {
  for (const auto& [suffix, type] : kContentTypes) {
    if (path.ends_with(suffix)) return type;
  }
  return kBinary;
}

// Compares the whole path with the embedded names and never touches the disk, so a path with ".."
// in it is just another name that has to match.
const EmbeddedFile* findPageFile(std::string_view path) {
  for (const auto& file : embedded::frontend()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

void servePageFile(http::ServerExchange& exchange, std::string_view path) {
  auto& response = exchange.response();
  const auto* file = findPageFile(path);
  if (!file) {
    http::replyText(response, 404, http::server_texts::kNotFound);
    return;
  }
  response.status = 200;
  response.headers.set("Content-Type", contentType(path));
  response.headers.set("Cache-Control", texts::kNoCache);
  response.headers.set("X-Content-Type-Options", texts::kNoSniff);
  response.body = std::string(file->bytes);
}

}  // namespace

void serveIndex(http::ServerExchange& exchange) { servePageFile(exchange, texts::kIndexFile); }

// The embedded names are compared whole, so the folder goes back in front of the route's "file"
// parameter before the lookup.
void serveAsset(http::ServerExchange& exchange) {
  std::string path(texts::kAssetsFolder);
  path.append(exchange.request().param("file"));
  servePageFile(exchange, path);
}

}  // namespace brisel::app
