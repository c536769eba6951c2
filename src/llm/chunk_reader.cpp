#include "llm/chunk_reader.hpp"

#include <cstdint>
#include <string>

#include <boost/json/basic_parser_impl.hpp>

#include "core/json.hpp"
#include "llm/wire_names.hpp"

namespace brisel::llm::wire {

namespace {

using boost::system::error_code;
using sv = boost::json::string_view;

// Member names that matter, by where they stand: {"choices": [{"delta": {"content": …}}]}.
enum class Name { other, choices, delta, content, reasoningContent, reasoning };

constexpr int kTopDepth = 1;     // depth of the chunk's members
constexpr int kChoiceDepth = 3;  // depth of the first choice's members
constexpr int kDeltaDepth = 4;   // depth of the delta's members

// Follows the parse event by event and keeps the first choice's delta texts. Containers are
// counted by depth: the chunk object is depth 1, the choices array 2, a choice 3, its delta 4.
class ChunkHandler {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return enter(true); }
  bool on_object_end(std::size_t, error_code&) { return leave(); }
  bool on_array_begin(error_code&) { return enter(false); }
  bool on_array_end(std::size_t, error_code&) { return leave(); }
  bool on_key_part(sv s, std::size_t, error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(sv s, std::size_t, error_code&) {
    if (key_.empty()) {
      name(std::string_view(s.data(), s.size()));
    } else {
      key_.append(s.data(), s.size());
      name(key_);
      key_.clear();
    }
    return true;
  }
  bool on_string_part(sv s, std::size_t, error_code&) {
    if (auto* text = textFor(pending_)) text->append(s.data(), s.size());
    return true;
  }
  bool on_string(sv s, std::size_t n, error_code& ec) {
    on_string_part(s, n, ec);
    return scalar();
  }
  bool on_number_part(sv, error_code&) { return true; }
  bool on_int64(std::int64_t, sv, error_code&) { return scalar(); }
  bool on_uint64(std::uint64_t, sv, error_code&) { return scalar(); }
  bool on_double(double, sv, error_code&) { return scalar(); }
  bool on_bool(bool, error_code&) { return scalar(); }
  bool on_null(error_code&) { return scalar(); }
  bool on_comment_part(sv, error_code&) { return true; }
  bool on_comment(sv, error_code&) { return true; }

  // The event, or nothing when the document decoder must decide.
  std::optional<StreamEvent> result() {
    if (!topObject_ || unusual_) return std::nullopt;
    if (!firstChoiceObject_) return StreamEvent{};
    StreamEvent out{StreamEvent::Kind::fragment, {}};
    if (deltaObject_) {
      out.fragment.reasoning = !reasoningContent_.empty() ? std::move(reasoningContent_)
                                                          : std::move(reasoning_);
      out.fragment.content = std::move(content_);
    }
    return out;
  }

 private:
  bool enter(bool isObject) {
    const Name member = pending_;
    scalarOrContainer(isObject);
    // Content as an array of parts is joined by the document decoder.
    if (member == Name::content && !isObject) unusual_ = true;
    if (depth_ == kTopDepth && member == Name::choices && !isObject) choicesOpen_ = true;
    if (depth_ == kTopDepth + 1 && choicesOpen_ && choices_ == 1 && isObject) choiceOpen_ = true;
    if (depth_ == kChoiceDepth && choiceOpen_ && member == Name::delta && isObject) {
      deltaOpen_ = true;
    }
    ++depth_;
    return true;
  }
  // Only one container per depth is open at a time: closing one at a depth closes what was open
  // there.
  bool leave() {
    --depth_;
    if (depth_ == kTopDepth) choicesOpen_ = false;
    if (depth_ == kTopDepth + 1) choiceOpen_ = false;
    if (depth_ == kChoiceDepth) deltaOpen_ = false;
    return true;
  }
  bool scalar() {
    scalarOrContainer(false);
    return true;
  }
  // A value begins; `pending_` names the member it belongs to, when one that matters.
  void scalarOrContainer(bool isObject) {
    if (depth_ == 0) topObject_ = isObject;
    if (depth_ == kTopDepth + 1 && choicesOpen_ && ++choices_ == 1) firstChoiceObject_ = isObject;
    if (pending_ == Name::delta) deltaObject_ = isObject;
    pending_ = Name::other;
  }

  // Names the member whose key was just read, and notes what the document decoder must handle.
  void name(std::string_view key) {
    pending_ = Name::other;
    if (depth_ == kTopDepth) {
      if (key == kErrorMember) unusual_ = true;
      if (key == kChoices) pending_ = once(seenChoices_, Name::choices);
    } else if (depth_ == kChoiceDepth && choiceOpen_) {
      if (key == kDelta) pending_ = once(seenDelta_, Name::delta);
    } else if (depth_ == kDeltaDepth && deltaOpen_) {
      if (key == kContent) pending_ = once(seenContent_, Name::content);
      if (key == kReasoningContent) pending_ = once(seenReasoningContent_, Name::reasoningContent);
      if (key == kReasoning) pending_ = once(seenReasoning_, Name::reasoning);
    }
  }
  Name once(bool& seen, Name name) {
    if (seen) unusual_ = true;
    seen = true;
    return name;
  }
  std::string* textFor(Name name) {
    switch (name) {
      case Name::content: return &content_;
      case Name::reasoningContent: return &reasoningContent_;
      case Name::reasoning: return &reasoning_;
      default: return nullptr;
    }
  }

  int depth_ = 0;
  Name pending_ = Name::other;
  bool topObject_ = false;
  bool unusual_ = false;
  bool choicesOpen_ = false;
  int choices_ = 0;  // elements of the choices array begun so far
  bool firstChoiceObject_ = false;
  bool choiceOpen_ = false;
  bool deltaObject_ = false;
  bool deltaOpen_ = false;
  bool seenChoices_ = false;
  bool seenDelta_ = false;
  bool seenContent_ = false;
  bool seenReasoningContent_ = false;
  bool seenReasoning_ = false;
  std::string key_;  // a key that arrived in parts
  std::string content_;
  std::string reasoningContent_;
  std::string reasoning_;
};

}  // namespace

std::optional<StreamEvent> readChunk(std::string_view data) {
  boost::json::parse_options options;
  options.max_depth = kJsonMaxDepth;
  boost::json::basic_parser<ChunkHandler> parser(options);
  error_code ec;
  const std::size_t used = parser.write_some(false, data.data(), data.size(), ec);
  if (ec || used != data.size()) return std::nullopt;
  return parser.handler().result();
}

}  // namespace brisel::llm::wire
