// Keeping a provider's key out of the errors we pass on: a provider or proxy that echoes the
// request puts it into its error text.

#include <algorithm>

#include "llm/chat_model.hpp"
#include "llm/texts.hpp"

namespace brisel::llm {

namespace {

constexpr std::string_view kBearer = "Bearer ";
// Shorter values are no real keys (placeholders, test values) and would match ordinary words.
constexpr std::size_t kShortestSecret = 8;

void add(std::vector<std::string>& secrets, std::string_view secret) {
  if (secret.size() >= kShortestSecret) secrets.emplace_back(secret);
}

}  // namespace

std::vector<std::string> secretsOf(std::string_view apiKey,
                                   const std::vector<http::Header>& headers) {
  std::vector<std::string> secrets;
  add(secrets, apiKey);
  for (const auto& header : headers) {
    if (!config::isSecretHeader(header.name)) continue;
    add(secrets, header.value);
    if (header.value.starts_with(kBearer)) add(secrets, header.value.substr(kBearer.size()));
  }
  // Longest first, so that a value is hidden whole before a part of it could be.
  std::ranges::sort(secrets, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  const auto repeated = std::ranges::unique(secrets);
  secrets.erase(repeated.begin(), repeated.end());
  return secrets;
}

Error hideSecrets(const Error& error, const std::vector<std::string>& secrets) {
  std::string message = error.message();
  bool hidden = false;
  for (const auto& secret : secrets) {
    for (auto at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + texts::kHiddenSecret.size())) {
      message.replace(at, secret.size(), texts::kHiddenSecret);
      hidden = true;
    }
  }
  return hidden ? Error(std::move(message), error.kind()) : error;
}

}  // namespace brisel::llm
