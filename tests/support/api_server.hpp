#pragma once

// The API server on port 0 as the controller builds it, its models pointed at the fake provider:
// the chat model at "/v1/chat/completions", the OCR model ("ocr-model") at
// "/ocr/chat/completions", so each call can be scripted and inspected on its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "config/app_config.hpp"
#include "llm/chat_model.hpp"
#include "logger/events_logger.hpp"
#include "server/server.hpp"
#include "support/dependencies.hpp"
#include "support/fake_provider.hpp"
#include "support/http_client.hpp"
#include "support/log_capture.hpp"
#include "support/stamps.hpp"

namespace brisel::testing {

inline constexpr std::string_view kChatPath = "/v1/chat/completions";
inline constexpr std::string_view kOcrPath = "/ocr/chat/completions";

// The one provider the server is configured with; its chat model is named after it.
struct ProviderSetup {
  std::string type = "openai";
  std::string thinkingMode = "disabled";
  std::string model = "fake-model";
  std::string apiKey = "key";
  config::ServiceSettings service{};
};

// The server without any provider or model, as the controller builds it before one is set up.
inline std::shared_ptr<server::Server> newBareServer(int port = 0) {
  static EventsLogger logger;
  return server::Server::New(std::make_shared<config::AppConfig>(), nullptr, nullptr, port,
                             fake::dependencies(logger));
}

class ApiServerTest : public ::testing::Test {
 protected:
  void TearDown() override { stop(); }

  // (Re)starts the server with this provider.
  void start(const ProviderSetup& setup = {}) {
    using namespace std::chrono_literals;
    stop();
    config::ProviderConfig provider;
    provider.id = "p1";
    provider.type = setup.type;
    provider.api_key = setup.apiKey;
    provider.model = setup.model;
    provider.enabled = true;
    provider.is_default = true;
    provider.thinking_mode = setup.thinkingMode;
    auto config = std::make_shared<config::AppConfig>();
    config->providers = std::vector<config::ProviderConfig>{provider};
    config->service = setup.service;
    auto& client = fake::testClient();
    const auto chatBase = fake.url() + "/v1";
    auto chatModel = setup.type == "ark"
                         ? llm::NewArkModelAt(client, chatBase, setup.apiKey, setup.model, 0ms)
                         : llm::NewOpenAIModel(client, chatBase, setup.apiKey, setup.model);
    auto ocrModel = llm::NewOpenAIModel(client, fake.url() + "/ocr", "key", "ocr-model");
    server = server::Server::New(config, chatModel, ocrModel, 0, fake::dependencies(appLog.logger));
    listen();
  }
  // (Re)starts the server without any provider or model.
  void startBare() {
    stop();
    server = newBareServer();
    listen();
  }
  void stop() {
    if (server) {
      EXPECT_TRUE(server->Shutdown(Context::background()));
    }
    server.reset();
  }

  void listen() {
    ASSERT_TRUE(server->Listen());
    port = server->LocalPort();
  }

  std::string url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
  }
  Reply post(std::string_view target, std::string body) const {
    return fetch(url(target), {.method = "POST",
                               .headers = {"Content-Type: application/json"},
                               .body = std::move(body)});
  }

  // An address of the fake provider, e.g. for an image it serves.
  std::string fakeUrl(std::string_view path) const { return fake.url() + std::string(path); }

  // The JSON bodies the fake received on `path`, oldest first.
  std::vector<boost::json::value> bodies(std::string_view path) const {
    std::vector<boost::json::value> found;
    for (const auto& request : fake.requests()) {
      if (request.path == path) found.push_back(request.json);
    }
    return found;
  }
  std::size_t requestsTo(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : fake.requests()) count += request.path == path;
    return count;
  }

  fake::FakeProvider fake;
  LogCapture log;
  AppLogCapture appLog;
  std::shared_ptr<server::Server> server;
  std::uint16_t port = 0;
};

// The system message's content of a chat request without its stamp line.
inline std::string systemPrompt(const boost::json::value& body) {
  return unstamped(std::string(body.at("messages").at(0).at("content").as_string()));
}

// The user message (the second message) of a chat request.
inline const boost::json::value& userMessage(const boost::json::value& body) {
  return body.at("messages").at(1);
}

}  // namespace brisel::testing
