#pragma once

#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/context.hpp"
#include "core/error.hpp"
#include "llm/chat_model.hpp"

namespace brisel::http {
class Client;
}

namespace brisel::services {

// An image ready to send inline: base64 data without a "data:" prefix, and its MIME type.
struct ImageData {
  std::string base64;
  std::string mimeType;
};

// A system message stamped "[request_time: 2025-03-07T14:05:09.120]\n" + prompt.
llm::Message SystemMessage(std::string_view prompt);

// A web address (downloaded through `client` within `ctx`), a data URL, or bare base64 (taken
// as is, "image/png").
boost::asio::awaitable<Result<ImageData>> parseImageData(http::Client& client, ContextPtr ctx,
                                                         std::string input);

// GET through `client` within `ctx`: redirects followed, 200 only, body cut at 50 MiB, 60 s in
// all and 10 s to connect. Like every step of a request, it ends when the request's client goes
// away.
boost::asio::awaitable<Result<ImageData>> downloadImageAsBase64(http::Client& client,
                                                                ContextPtr ctx, std::string url);

// The DEBUG record of a model call.
void LogLLMCall(std::string_view refType, std::string_view provider, std::string_view model);

// Drops the lines that are empty after trimming Unicode white space; joins the rest with LF.
std::string removeEmptyLines(std::string_view text);

}  // namespace brisel::services
