#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisel::http {

struct Field {
  std::string name;
  std::string value;
};

// Header fields in arrival (or insertion) order; names compare without regard to letter case.
class Fields {
 public:
  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string_view value);
  // Adds one more field, keeping those of the same name.
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  void reserve(std::size_t count) { fields_.reserve(count); }
  const std::vector<Field>& all() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// One request as the handlers see it.
struct ServerRequest {
  std::string method;    // as received, e.g. "GET"
  std::string target;    // as received, e.g. "/a%20b?x=1"
  std::string path;      // the target's path, percent-decoded
  std::string rawQuery;  // what follows the first "?", as received
  Fields headers;
  std::string body;
  std::string peerAddress;  // the TCP peer's IP address, without the port

  // Path parameters of the matched route (":item" -> "topic_answer").
  std::vector<std::pair<std::string, std::string>> params;

  std::string_view param(std::string_view name) const;
  // The first value of a query parameter, decoded; empty when absent.
  std::string query(std::string_view key) const;
};

// What the handler chain answers when it does not stream.
struct ServerResponse {
  int status = 200;
  Fields headers;
  std::string body;
};

// Splits a request target into its decoded path and raw query. Fails (nullopt) on a target that is
// not origin-form or absolute-form, or on a bad percent escape in the path.
struct SplitTarget {
  std::string path;
  std::string rawQuery;
};
std::optional<SplitTarget> splitTarget(std::string_view target);

// Percent-decodes `text`; with `plusIsSpace` also "+" becomes " " (query components).
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

}  // namespace brisel::http
