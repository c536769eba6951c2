#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "config/app_config.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "http/client/client.hpp"

namespace brisel::llm {

enum class Role { system, user, assistant };

// One part of a multi-part user message: a text, or an image given by URL or by base64 data.
struct ContentPart {
  enum class Kind { text, image_url, image_base64 };

  static ContentPart Text(std::string text);
  static ContentPart ImageURL(std::string url, std::string detail = "high");
  // `base64` without any "data:" prefix.
  static ContentPart ImageBase64(std::string base64, std::string mimeType,
                                 std::string detail = "high");

  Kind kind = Kind::text;
  std::string text{};      // text parts
  std::string url{};       // image_url parts
  std::string base64{};    // image_base64 parts
  std::string mimeType{};  // image_base64 parts
  std::string detail{};    // image parts
};

// A message of the conversation: a content text, or (user messages) an ordered list of parts.
// A message with parts is sent as parts; `content` is then ignored.
struct Message {
  static Message System(std::string content);
  static Message User(std::string content);
  static Message User(std::vector<ContentPart> parts);
  static Message Assistant(std::string content);

  Role role = Role::user;
  std::string content{};
  std::vector<ContentPart> parts{};
};

// Per-call options. Each family takes the option meant for it and ignores the other.
struct CallOptions {
  // Ark models: "thinking": {"type": <value>}, the value being "enabled" or "disabled".
  std::optional<std::string> arkThinking{};
  // OpenAI-compatible models: fields merged into the top level of the request body; a field
  // replaces one of the same name.
  boost::json::object extraFields{};
  // Whether the call asked for thinking: a provider of another kind that takes the call over
  // (Alternate) gets its own form of the same choice.
  bool thinking = false;
};

// A single reply: the answer text and the provider's separate reasoning text; either may be empty.
struct Reply {
  std::string content{};
  std::string reasoning{};
};

// One piece of a streamed reply; either text may be empty.
struct Fragment {
  std::string reasoning{};
  std::string content{};
};

// A streamed reply. Recv yields the next fragment, or an error whose kind is end_of_stream at the
// end; any other error ends the stream. Close releases the connection at any time (the destructor
// closes too). Used by one caller at a time; a pending Recv is stopped by ending its context.
class ChatStream {
 public:
  struct State;

  ChatStream();
  explicit ChatStream(std::unique_ptr<State> state);
  ChatStream(ChatStream&&) noexcept;
  ChatStream& operator=(ChatStream&&) noexcept;
  ~ChatStream();

  boost::asio::awaitable<Result<Fragment>> Recv();
  // Reads ahead to the first fragment (or the end), which the next Recv delivers; fails when the
  // stream failed before it. For a caller that may still give the call to another provider.
  boost::asio::awaitable<Status> ReadAhead();
  void Close();

 private:
  std::unique_ptr<State> state_;
};

enum class Family { openai_compatible, ark };

// Which failures before any reply are sent again. Ark's own rule: no reply, 429 or any 5xx, after
// the delay. A provider's configured retries: no reply (a failed connection, a reset), 429, 502,
// 503 or 504, after the Retry-After seconds of the answer (at most 20 s), else after the delay
// with jitter.
enum class RetryRule { ark, configured };

// Where and how one model is reached. Fixed at construction.
struct Endpoint {
  Family family = Family::openai_compatible;
  std::string url{};  // the full chat-completions URL
  std::string apiKey{};
  std::string model{};
  std::chrono::milliseconds timeLimit{0};  // per request, streams included; zero: none
  // Sent with every request, each replacing our header of the same name (any letter case).
  std::vector<http::Header> headers{};
  // Never passed on: each occurrence in an error of the model becomes "***" (secretsOf).
  std::vector<std::string> secrets{};
  int retries = 0;                          // of a request that failed before any reply arrived
  std::chrono::milliseconds retryDelay{0};  // before the first retry; doubles for each further one
  RetryRule retryRule = RetryRule::ark;
  std::chrono::milliseconds retryAfterUnit{std::chrono::seconds(1)};  // tests shorten it
};

class ChatModel;

// Another provider's model that takes a call its model's own provider could not answer.
struct Alternate {
  std::shared_ptr<const ChatModel> model;
  std::string name;           // the provider's, for the log
  config::ProviderType kind;  // to give the call's thinking choice in the provider's own form
};

// Build the message list in a statement of its own: GCC 12 rejects a braced list written inside
// a co_await expression ("array used as initializer"). Calls go through `client`, which must
// outlive the model. A model is shared by concurrent requests; the one thing it learns from them
// is whether its provider refuses the extra fields of CallOptions. Every error it passes on has
// the endpoint's secrets hidden.
//
// With alternates, a call that fails before any fragment reached the caller (after its retries;
// a stream that fails before its first fragment too) goes to each alternate in turn until one
// answers; when none does, the caller gets the first error. Without, calls cost what they always
// did.
class ChatModel {
 public:
  ChatModel(http::Client& client, Endpoint endpoint, std::vector<Alternate> alternates = {});

  // The same model, its calls falling back on `alternates` in their order.
  std::shared_ptr<ChatModel> withAlternates(std::vector<Alternate> alternates) const;

  boost::asio::awaitable<Result<Reply>> Generate(ContextPtr ctx, std::vector<Message> messages,
                                                 CallOptions options = {}) const;
  // Fails before any fragment when the request cannot be made or the provider refuses it.
  boost::asio::awaitable<Result<ChatStream>> Stream(ContextPtr ctx, std::vector<Message> messages,
                                                    CallOptions options = {}) const;

  const Endpoint& endpoint() const { return endpoint_; }

 private:
  boost::asio::awaitable<Result<Reply>> generateHere(ContextPtr ctx, std::vector<Message> messages,
                                                     CallOptions options) const;
  boost::asio::awaitable<Result<ChatStream>> streamHere(ContextPtr ctx,
                                                        std::vector<Message> messages,
                                                        CallOptions options) const;
  boost::asio::awaitable<Result<Reply>> generateFallingBack(ContextPtr ctx,
                                                            std::vector<Message> messages,
                                                            CallOptions options) const;
  boost::asio::awaitable<Result<ChatStream>> streamFallingBack(ContextPtr ctx,
                                                               std::vector<Message> messages,
                                                               CallOptions options) const;
  boost::asio::awaitable<Result<http::ResponseStream>> post(ContextPtr ctx,
                                                            std::vector<Message> messages,
                                                            const CallOptions& options,
                                                            bool stream) const;
  void leaveOutExtraFields(std::string_view refused) const;

  http::Client& client_;
  const Endpoint endpoint_;
  const std::vector<Alternate> alternates_;
  // The endpoint's secrets, shared with the model's streams; null when there are none.
  const std::shared_ptr<const std::vector<std::string>> secrets_;
  // The model's only state: set once a 400 from the provider named one of the extra fields;
  // from then on calls go without them.
  mutable std::atomic<bool> extraFieldsRefused_{false};
};

// An address under a base URL: `path` after the base's path, without the path's trailing slashes
// (strict servers answer 404 to "//"), and before its query, which deployment-style addresses
// carry ("…/deployments/x?api-version=…").
std::string apiURL(std::string_view baseUrl, std::string_view path);
// The chat-completions address under a base URL.
std::string chatCompletionsURL(std::string_view baseUrl);

// The texts a provider's errors must not carry: its key, the values of its secret headers
// (config::isSecretHeader) and the token of a "Bearer …" value among them, longest first; values
// under 8 characters are left out.
std::vector<std::string> secretsOf(std::string_view apiKey,
                                   const std::vector<http::Header>& headers);
// The error with each occurrence of each secret replaced by "***"; as it is when none occurs.
Error hideSecrets(const Error& error, const std::vector<std::string>& secrets);

// An OpenAI-compatible model posting to chatCompletionsURL(baseUrl); no time limit of its own.
std::shared_ptr<ChatModel> NewOpenAIModel(http::Client& client, std::string baseUrl,
                                          std::string apiKey, std::string model);
// An Ark model at the Ark service's public endpoint: 10 minutes per request, 2 retries.
std::shared_ptr<ChatModel> NewArkModel(http::Client& client, std::string apiKey,
                                       std::string model);
// The Ark model against another endpoint and with another pause before retrying (tests).
std::shared_ptr<ChatModel> NewArkModelAt(http::Client& client, std::string baseUrl,
                                         std::string apiKey, std::string model,
                                         std::chrono::milliseconds retryDelay);

// A configured provider's base URL: its own, else its kind's (Ark's always), else OpenAI's.
std::string BaseURLOf(const config::ProviderConfig& provider);

// Where a configured provider's model is reached: its kind's address, its key, extra headers and
// retries (at most config::kMaxRetries; Ark keeps its own two). Fails only with
// "API key not configured".
Result<Endpoint> EndpointOf(const config::ProviderConfig& provider);

// Builds the model of one configured provider. Contacts nothing; fails only with
// "API key not configured".
Result<std::shared_ptr<ChatModel>> CreateChatModel(http::Client& client, ContextPtr ctx,
                                                   const config::ProviderConfig& provider);

}  // namespace brisel::llm
