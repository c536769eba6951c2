#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "core/error.hpp"

namespace brisel {

// The one JSON writer of the program. Objects keep their insertion order (records build them in
// field order). Strings: UTF-8 as is, `<` `>` `&` U+2028 U+2029 and control characters escaped,
// invalid UTF-8 replaced by \ufffd.
std::string jsonEncode(const boost::json::value& value);
// Two spaces per level, one key or element per line, "[]" / "{}" when empty, no final newline.
std::string jsonEncodeIndented(const boost::json::value& value);
// Appends `text` as a quoted JSON string with the escapes above.
void jsonAppendString(std::string& out, std::string_view text);
// Appends the pieces, one after the other, as one quoted JSON string.
void jsonAppendString(std::string& out, std::initializer_list<std::string_view> pieces);
// Appends the value as jsonEncode writes it.
void jsonAppend(std::string& out, const boost::json::value& value);

// How deeply JSON documents from outside may nest.
inline constexpr std::size_t kJsonMaxDepth = 64;

// Parses one JSON document. An empty or all-white-space text fails with "EOF".
Result<boost::json::value> jsonParse(std::string_view text);
// The same document, for a text that may hold a long string with escapes (a request body with an
// image): built with about the string's size beside the text, not three times it.
Result<boost::json::value> jsonParseBody(std::string_view text);

// Maps a parsed JSON object onto a record, field by field. Keys match exactly or without regard
// to letter case (the last matching key wins); unknown keys are ignored; absent or null leaves a
// field as it is. The first fault sticks and later calls do nothing.
class JsonBinder {
 public:
  // `record` names the record in messages, e.g. "SolveRequest".
  JsonBinder(const boost::json::value& value, std::string record);

  JsonBinder& field(std::string_view key, std::string& out);
  JsonBinder& field(std::string_view key, std::optional<std::string>& out);
  JsonBinder& field(std::string_view key, std::int64_t& out);
  JsonBinder& field(std::string_view key, int& out);
  JsonBinder& field(std::string_view key, bool& out);
  // A list of strings; null leaves it as it is.
  JsonBinder& field(std::string_view key, std::vector<std::string>& out);
  // A nested object; `bindInner(binder, out)` binds its fields. Null leaves it as it is.
  template <class T, class Fn>
  JsonBinder& object(std::string_view key, std::string_view innerRecord, T& out, Fn&& bindInner);
  // An object whose values are strings: its members in order.
  JsonBinder& field(std::string_view key, std::vector<std::pair<std::string, std::string>>& out);
  // A list of objects; `bindElement(binder, element)` binds each element. Null leaves it absent.
  template <class T, class Fn>
  JsonBinder& list(std::string_view key, std::string_view elementRecord,
                   std::optional<std::vector<T>>& out, Fn&& bindElement);

  // Records the validation fault of a required field that is absent or empty. `field` is the
  // record's field name as it appears in the message, e.g. "ImageData".
  JsonBinder& required(std::string_view field, bool presentAndNotEmpty);

  // The decoding fault if any, else the required-field faults (one per line), else success.
  Status status() const;

 private:
  const boost::json::value* find(std::string_view key);
  void typeFault(std::string_view key, const boost::json::value& got, std::string_view want);

  const boost::json::object* object_ = nullptr;
  std::string record_;
  std::optional<Error> fault_;
  std::vector<std::string> missing_;
};

template <class T, class Fn>
JsonBinder& JsonBinder::list(std::string_view key, std::string_view elementRecord,
                             std::optional<std::vector<T>>& out, Fn&& bindElement) {
  const auto* v = find(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_array()) {
    typeFault(key, *v, "array");
    return *this;
  }
  std::vector<T> items;
  for (const auto& element : v->get_array()) {
    T item{};
    JsonBinder inner(element, std::string(elementRecord));
    bindElement(inner, item);
    if (auto s = inner.status(); !s) {
      fault_ = s.error();
      return *this;
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return *this;
}

template <class T, class Fn>
JsonBinder& JsonBinder::object(std::string_view key, std::string_view innerRecord, T& out,
                               Fn&& bindInner) {
  const auto* v = find(key);
  if (!v || v->is_null()) return *this;
  if (!v->is_object()) {
    typeFault(key, *v, "object");
    return *this;
  }
  JsonBinder inner(*v, std::string(innerRecord));
  bindInner(inner, out);
  if (auto s = inner.status(); !s) fault_ = s.error();
  return *this;
}

}  // namespace brisel
