#include "core/json_builder.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

namespace brisel::json_builder {

namespace {

namespace bj = boost::json;
using boost::system::error_code;

// Blocks of this size are mapped on their own (core/memory.hpp), so each one goes back to the
// system as soon as it is freed.
constexpr std::size_t kBlockBytes = 1024 * 1024;

// The pieces of one string, in blocks of at most kBlockBytes. The first block grows as a string
// does; a long string gets more blocks instead of a buffer that doubles and is copied.
class Pieces {
 public:
  bool empty() const { return blocks_.empty(); }

  void append(std::string_view piece) {
    while (!piece.empty()) {
      if (blocks_.empty() || blocks_.back().size() == kBlockBytes) {
        blocks_.emplace_back();
        if (blocks_.size() > 1) blocks_.back().reserve(kBlockBytes);
      }
      auto& block = blocks_.back();
      const auto taken = std::min(piece.size(), kBlockBytes - block.size());
      block.append(piece.substr(0, taken));
      piece.remove_prefix(taken);
      size_ += taken;
    }
  }

  // The whole string; each block is freed once copied, and the pieces are empty again.
  bj::string take() {
    bj::string whole;
    whole.reserve(size_);
    for (auto& block : blocks_) {
      whole.append(block);
      std::string().swap(block);
    }
    blocks_.clear();
    size_ = 0;
    return whole;
  }

 private:
  std::vector<std::string> blocks_;
  std::size_t size_ = 0;
};

// Builds the document for boost::json::basic_parser, as its own parser does (the last of two equal
// keys wins, in the place of the first), but with the strings that come in pieces gathered apart.
class DocumentBuilder {
 public:
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return open(bj::object()); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(bj::array()); }
  bool on_array_end(std::size_t, error_code&) { return close(); }

  bool on_key_part(bj::string_view piece, std::size_t, error_code&) {
    key_.append(piece);
    return true;
  }
  bool on_key(bj::string_view piece, std::size_t, error_code&) {
    key_.append(piece);
    open_.back().key = std::move(key_);
    key_.clear();
    return true;
  }

  bool on_string_part(bj::string_view piece, std::size_t, error_code&) {
    pieces_.append(piece);
    return true;
  }
  bool on_string(bj::string_view piece, std::size_t, error_code&) {
    if (pieces_.empty()) return put(bj::string(piece));
    pieces_.append(piece);
    return put(pieces_.take());
  }

  bool on_number_part(bj::string_view, error_code&) { return true; }
  bool on_int64(std::int64_t i, bj::string_view, error_code&) { return put(i); }
  bool on_uint64(std::uint64_t u, bj::string_view, error_code&) { return put(u); }
  bool on_double(double d, bj::string_view, error_code&) { return put(d); }
  bool on_bool(bool b, error_code&) { return put(b); }
  bool on_null(error_code&) { return put(nullptr); }
  bool on_comment_part(bj::string_view, error_code&) { return true; }
  bool on_comment(bj::string_view, error_code&) { return true; }

  bj::value release() { return std::move(document_); }

 private:
  // An array or object being filled, and the key of the member whose value comes next.
  struct Open {
    bj::value container;
    std::string key;
  };

  bool open(bj::value container) {
    open_.push_back({std::move(container), {}});
    return true;
  }

  bool close() {
    auto done = std::move(open_.back().container);
    open_.pop_back();
    return put(std::move(done));
  }

  bool put(bj::value value) {
    if (open_.empty()) {
      document_ = std::move(value);
    } else if (auto* array = open_.back().container.if_array()) {
      array->push_back(std::move(value));
    } else {
      auto& top = open_.back();
      top.container.get_object().insert_or_assign(top.key, std::move(value));
    }
    return true;
  }

  std::vector<Open> open_;
  std::string key_;
  Pieces pieces_;
  bj::value document_;
};

}  // namespace

bj::value parse(std::string_view text, const bj::parse_options& options, error_code& ec) {
  bj::basic_parser<DocumentBuilder> parser(options);
  const auto used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used < text.size()) ec = bj::error::extra_data;
  if (ec) return nullptr;
  return parser.handler().release();
}

}  // namespace brisel::json_builder
