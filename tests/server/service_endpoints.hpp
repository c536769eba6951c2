#pragma once

// The API server with both chat models pointed at the fake provider: the main model at
// "/v1/chat/completions", the OCR model at "/ocr/chat/completions", so each call can be scripted
// and inspected on its own. The configured provider is of type "qwen" with thinking "enabled".

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "config/app_config.hpp"
#include "llm/chat_model.hpp"
#include "logger/diagnostic.hpp"
#include "logger/events_logger.hpp"
#include "server/server.hpp"
#include "support/dependencies.hpp"
#include "support/fake_provider.hpp"
#include "test_client.hpp"

namespace brisel::testing {

inline constexpr std::string_view kMainPath = "/v1/chat/completions";
inline constexpr std::string_view kOcrPath = "/ocr/chat/completions";

// Diagnostic records (without date and time) written while alive, from any thread.
class RecordCapture {
 public:
  RecordCapture() {
    diag::setLineWriter([this](std::string_view line) {
      const auto date = line.find(' ');
      std::string record(line.substr(line.find(' ', date + 1) + 1));
      if (!record.empty() && record.back() == '\n') record.pop_back();
      std::lock_guard lock(mu_);
      records_.push_back(std::move(record));
    });
  }
  ~RecordCapture() { diag::setLineWriter({}); }
  RecordCapture(const RecordCapture&) = delete;
  RecordCapture& operator=(const RecordCapture&) = delete;

  std::vector<std::string> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  // The records that begin with `prefix` (a level and a message).
  std::vector<std::string> matching(std::string_view prefix) const {
    std::vector<std::string> found;
    for (auto& record : records()) {
      if (record.starts_with(prefix)) found.push_back(std::move(record));
    }
    return found;
  }
  void clear() {
    std::lock_guard lock(mu_);
    records_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> records_;
};

class ServiceEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    config::ProviderConfig provider;
    provider.type = "qwen";
    provider.model = "main-model";
    provider.enabled = true;
    provider.is_default = true;
    provider.thinking_mode = "enabled";
    auto config = std::make_shared<config::AppConfig>();
    config->providers = std::vector<config::ProviderConfig>{provider};
    auto& client = fake::testClient();
    auto mainModel = llm::NewOpenAIModel(client, fake.url() + "/v1", "k", "main-model");
    auto ocrModel = llm::NewOpenAIModel(client, fake.url() + "/ocr", "k", "ocr-model");
    server = server::Server::New(config, mainModel, ocrModel, 0, fake::dependencies(logger));
    ASSERT_TRUE(server->Listen());
  }
  void TearDown() override { EXPECT_TRUE(server->Shutdown(Context::background())); }

  Reply post(std::string_view endpoint, std::string body) {
    const auto url = "http://127.0.0.1:" + std::to_string(server->LocalPort()) + "/api/llm/" +
                     std::string(endpoint);
    return fetch(url, FetchOptions{"POST", {"Content-Type: application/json"}, std::move(body)});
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
  std::size_t requestsTo(std::string_view path) const { return bodies(path).size(); }

  fake::FakeProvider fake;
  RecordCapture log;
  EventsLogger logger;
  std::shared_ptr<server::Server> server;
};

// The system message's content without its "[request_time: …]" stamp line; fails the test when
// the stamp is malformed.
inline std::string unstamped(const boost::json::value& body) {
  const std::string content(body.at("messages").at(0).at("content").as_string());
  static const std::regex stamp(R"(\[request_time: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\]\n)");
  std::smatch match;
  EXPECT_TRUE(std::regex_search(content, match, stamp, std::regex_constants::match_continuous))
      << content.substr(0, 60);
  return content.substr(match.length());
}

// The user message (the second message) of a chat request.
inline const boost::json::value& userMessage(const boost::json::value& body) {
  return body.at("messages").at(1);
}

}  // namespace brisel::testing
