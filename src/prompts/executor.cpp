/*
 * Runs a compiled template by walking its nodes in order and appending their output to one string.
 * run() hands each node to the write() for its type; a conditional calls run() again for the
 * branch it picks. Conditions and printed expressions go through eval(), which recurses into the
 * operands of calls. The first failure stops the walk and is passed up unchanged, with the output
 * written so far left in place.
 */
#include "prompts/executor.hpp"

#include <string_view>

#include <fmt/format.h>

#include "prompts/texts.hpp"

namespace brisel::prompts {

namespace {

// What an expression yields. Values from the map are strings; comparisons yield booleans.
struct Value {
  enum class Kind { absent, boolean, string };
  Kind kind = Kind::absent;
  bool flag = false;
  // Refers to bytes owned elsewhere, such as a string constant of the compiled template, so their
  // owner must outlive the Value.
  std::string_view text;
};

// For a string only emptiness counts: the text "false" is true, and "" is false.
bool truth(const Value& v) {
  switch (v.kind) {
    case Value::Kind::absent: return false;
    case Value::Kind::boolean: return v.flag;
    case Value::Kind::string: return !v.text.empty();
  }
  return false;
}

Value boolean(bool flag) { return {Value::Kind::boolean, flag, {}}; }

std::string_view functionName(Function f) {
  switch (f) {
    case Function::eq: return "eq";
    case Function::ne: return "ne";
    case Function::and_: return "and";
    case Function::or_: return "or";
  }
  return "";
}

class Executor {
 public:
  Executor(const Template& compiled, const Values* values, std::string& out)
      : compiled_(compiled), values_(values), out_(out) {}

  Status run(const std::vector<Node>& nodes) {
    for (const auto& node : nodes) {
      if (auto done = std::visit([this](const auto& n) { return write(n); }, node); !done) return done;
    }
    return {};
  }

 private:
  Status write(const Text& text) {
    out_ += text.bytes;
    return {};
  }

  Status write(const Print& print) {
    auto value = eval(print.expr);
    if (!value) return std::unexpected(value.error());
    switch (value->kind) {
      // A missing key prints the kNoValue text, while a key with an empty value prints nothing.
      case Value::Kind::absent: out_ += texts::kNoValue; break;
      case Value::Kind::boolean: out_ += value->flag ? "true" : "false"; break;
      case Value::Kind::string: out_ += value->text; break;
    }
    return {};
  }

  Status write(const Conditional& block) {
    for (const auto& branch : block.branches) {
      // A branch without a condition is taken as soon as it is reached, which makes it the else.
      // At most one branch runs; when none applies, the block writes nothing and still succeeds.
      if (branch.condition) {
        auto value = eval(*branch.condition);
        if (!value) return std::unexpected(value.error());
        if (!truth(*value)) continue;
      }
      return run(branch.body);
    }
    return {};
  }

  Result<Value> eval(const Expr& expr) {
    return std::visit([this](const auto& e) { return evalNode(e); }, expr);
  }

  Result<Value> evalNode(const Field& field) {
    // With no map at all, each field is absent, just like a key the map lacks.
    if (values_ == nullptr) return Value{};
    auto it = values_->find(field.key);
    if (it == values_->end()) return Value{};
    return Value{Value::Kind::string, false, it->second};
  }
  Result<Value> evalNode(const StringConstant& s) { return Value{Value::Kind::string, false, s.value}; }
  Result<Value> evalNode(const BoolConstant& b) { return boolean(b.value); }

  Result<Value> evalNode(const Call& call) {
    switch (call.function) {
      case Function::eq: return compare(call, false);
      case Function::ne: return compare(call, true);
      case Function::and_: return decide(call, false);
      case Function::or_: return decide(call, true);
    }
    return Value{};
  }

  // eq A B...: A equals any of the others; ne A B: the negation, exactly two operands.
  // Every operand is evaluated first.
  Result<Value> compare(const Call& call, bool negate) {
    const auto name = functionName(call.function);
    const std::size_t n = call.args.size();
    if (negate && n != 2) return failure(call, fmt::format(texts::kArgCount, name, 2, n));
    if (n == 0) return failure(call, fmt::format(texts::kArgCountAtLeast, name, 1, n));
    std::vector<Value> operands;
    operands.reserve(n);
    for (const auto& arg : call.args) {
      auto value = eval(arg);
      if (!value) return value;
      operands.push_back(*value);
    }
    // Checked after the operands are evaluated, so a failure inside the single operand is reported
    // in place of this one.
    if (n == 1) return failure(call, fmt::format(texts::kErrorCalling, name, texts::kMissingComparand));
    // Stops at the first match, so the kinds of later operands do not matter then: eq "a" "a" true
    // yields true, but eq "a" "b" true fails at the boolean.
    for (std::size_t i = 1; i < n; ++i) {
      auto same = equal(operands[0], operands[i]);
      if (!same) return failure(call, fmt::format(texts::kErrorCalling, name, texts::kIncompatibleTypes));
      if (*same) return boolean(!negate);
    }
    return boolean(negate);
  }

  // Equality of two values; an absent value differs from any present one and equals another
  // absent one; a boolean and a string cannot be compared.
  static std::optional<bool> equal(const Value& a, const Value& b) {
    if (a.kind != b.kind) {
      // Absent is not the same as empty: ne .A "" is true when A is missing.
      if (a.kind == Value::Kind::absent || b.kind == Value::Kind::absent) return false;
      return std::nullopt;
    }
    switch (a.kind) {
      case Value::Kind::absent: return true;
      case Value::Kind::boolean: return a.flag == b.flag;
      case Value::Kind::string: return a.text == b.text;
    }
    return false;
  }

  // and: the first false operand, else the last; or: the first true operand, else the last.
  // Operands after the deciding one are not evaluated.
  Result<Value> decide(const Call& call, bool decidesOn) {
    if (call.args.empty()) {
      return failure(call, fmt::format(texts::kArgCountAtLeast, functionName(call.function), 1, 0));
    }
    Value last;
    for (const auto& arg : call.args) {
      auto value = eval(arg);
      if (!value) return value;
      // The result is the operand itself, not a boolean: or .Name "none" yields "none" when Name
      // is missing or empty, and and "" "x" yields "".
      if (truth(*value) == decidesOn) return value;
      last = *value;
    }
    return last;
  }

  // Names the place and source of the call, not of the operand at fault. For nested calls that is
  // the inner one, as the outer calls pass its error on.
  std::unexpected<Error> failure(const Call& call, std::string_view message) const {
    return fail(fmt::format(texts::kExecuteError, compiled_.name, call.position.line, call.position.column,
                            compiled_.name, call.source, message));
  }

  const Template& compiled_;
  const Values* values_;
  std::string& out_;
};

}  // namespace

Status execute(const Template& compiled, const Values* values, std::string& out) {
  return Executor(compiled, values, out).run(compiled.nodes);
}

}  // namespace brisel::prompts
