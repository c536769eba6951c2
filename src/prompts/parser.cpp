/*
 * Turns converted template text into a tree of nodes by recursive descent, stopping at the first
 * fault. The lexer hands over pieces, each with literal text, an action or both; parseList appends
 * nodes and calls parseAction, which sends an if to parseBlock, which calls parseList again for
 * each branch body. A closing action ends the list it stands in and travels up as a Stop, while
 * its position and any else-if condition wait in parser members for the caller to pick up at once.
 * Expressions are parsed from the tokens of a single action.
 */
#include "prompts/parser.hpp"

#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "prompts/action_lexer.hpp"
#include "prompts/compile_fault.hpp"
#include "prompts/tags.hpp"
#include "prompts/texts.hpp"

namespace brisel::prompts {

namespace {

// Deeper blocks or parentheses than this fail to compile, which bounds every recursion over the
// compiled form (the built-in prompts nest three deep).
constexpr int kMaxDepth = 100;

// Recognised only to be refused, so that the fault names an unsupported keyword and not an
// undefined function.
constexpr std::array<std::string_view, 5> kUnsupportedKeywords = {"range", "with", "template", "block",
                                                                 "define"};
constexpr std::array<std::string_view, 3> kBlockKeywords = {"if", "else", "end"};

bool contains(std::span<const std::string_view> names, std::string_view name) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

std::optional<Function> functionNamed(std::string_view name) {
  if (name == "eq") return Function::eq;
  if (name == "ne") return Function::ne;
  if (name == "and") return Function::and_;
  if (name == "or") return Function::or_;
  return std::nullopt;
}

template <class T>
using Compiled = std::expected<T, CompileFault>;

std::unexpected<CompileFault> failAt(Position position, Fault fault, std::string detail = {},
                                     std::string context = {}) {
  return std::unexpected(CompileFault{fault, std::move(detail), std::move(context), position});
}

// The fault the lexer found in an action.
std::unexpected<CompileFault> failAt(const Token& error) {
  return failAt(error.position, error.fault, error.value);
}

// What ended a list of nodes.
enum class Stop { eof, elseTag, elseIf, end };

// The tokens of one action, read left to right.
class Tokens {
 public:
  Tokens(std::span<const Token> tokens, Position action) : tokens_(tokens), action_(action) {}
  bool done() const { return next_ >= tokens_.size(); }
  // Neither peek nor take checks bounds: call them only while done() is false.
  const Token& peek() const { return tokens_[next_]; }
  const Token& take() { return tokens_[next_++]; }
  std::size_t index() const { return next_; }
  // Where the next token is, or the action when none is left.
  Position position() const { return done() ? action_ : peek().position; }
  // The source text of tokens [from, to).
  std::string_view source(std::size_t from, std::size_t to) const {
    // The token sources must be views into one text, in order, since the result runs from the
    // first one's start to the last one's end and so keeps the spacing between them. Needs from <
    // to.
    const auto& first = tokens_[from].source;
    const auto& last = tokens_[to - 1].source;
    return {first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data())};
  }

 private:
  std::span<const Token> tokens_;
  Position action_;
  std::size_t next_ = 0;
};

struct Operand {
  Expr expr;
  bool isFunctionName = false;  // a bare function name, which takes the following operands
};

class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) {}

  Compiled<Template> run() {
    Template compiled;
    // Depth 0 is the template itself. No block is open here, so only the end of the text may end
    // this list; the other stops are faults.
    auto stop = parseList(compiled.nodes, 0);
    if (!stop) return std::unexpected(stop.error());
    if (*stop == Stop::elseTag || *stop == Stop::elseIf) return failAt(stopAt_, Fault::unexpectedElse);
    if (*stop == Stop::end) return failAt(stopAt_, Fault::unexpectedEnd);
    compiled.literalBytes = literalBytes_;
    return compiled;
  }

 private:
  // Appends nodes until the text ends or an {{ else }} / {{ end }} action.
  Compiled<Stop> parseList(std::vector<Node>& out, int depth) {
    while (true) {
      const Piece piece = lexer_.next();
      // The literal goes in before the action is looked at, because an action that ends the list
      // still leaves this text in the body being closed.
      if (!piece.literal.empty()) {
        out.push_back(Text{std::string(piece.literal)});
        literalBytes_ += piece.literal.size();
      }
      if (!piece.hasAction) return Stop::eof;
      auto stop = parseAction(piece, out, depth);
      if (!stop) return std::unexpected(stop.error());
      if (*stop) return **stop;
    }
  }

  // Appends one node and returns an empty optional when the list goes on, or returns the Stop when
  // the action closes the list. Whether an else or end is allowed at this place is left to whoever
  // called parseList.
  Compiled<std::optional<Stop>> parseAction(const Piece& piece, std::vector<Node>& out, int depth) {
    Tokens tokens(piece.tokens, piece.position);
    if (tokens.done()) return failAt(piece.position, Fault::missingValue, std::string(texts::kCommand));
    const Token& first = tokens.peek();
    if (first.kind == Token::Kind::error) return failAt(first);
    if (first.kind == Token::Kind::identifier) {
      if (first.value == "if") {
        tokens.take();
        auto condition = parseWhole(tokens, "if");
        if (!condition) return std::unexpected(condition.error());
        auto block = parseBlock(std::move(*condition), piece.position, depth + 1);
        if (!block) return std::unexpected(block.error());
        out.push_back(std::move(*block));
        return std::nullopt;
      }
      if (first.value == "else" || first.value == "end") return parseBlockEnd(tokens, piece.position);
      if (contains(kUnsupportedKeywords, first.value)) {
        return failAt(first.position, Fault::unsupportedKeyword, quote(first.value));
      }
    }
    auto expr = parseWhole(tokens, texts::kCommand);
    if (!expr) return std::unexpected(expr.error());
    out.push_back(Print{std::move(*expr)});
    return std::nullopt;
  }

  // {{ else }}, {{ else if EXPR }} or {{ end }}: ends the current list.
  Compiled<std::optional<Stop>> parseBlockEnd(Tokens& tokens, Position action) {
    // Set before the keyword is examined, since run and parseBlock report a misplaced else or end
    // at this position.
    stopAt_ = action;
    const Token& keyword = tokens.take();
    if (tokens.done()) return keyword.value == "end" ? Stop::end : Stop::elseTag;
    const Token& next = tokens.peek();
    if (next.kind == Token::Kind::error) return failAt(next);
    if (keyword.value == "else" && next.kind == Token::Kind::identifier && next.value == "if") {
      tokens.take();
      auto condition = parseWhole(tokens, "if");
      if (!condition) return std::unexpected(condition.error());
      pendingCondition_ = std::move(*condition);
      return Stop::elseIf;
    }
    // Reached by `end x`, `else x` and also `end if`, as only else may be followed by an if.
    return failAt(next.position, Fault::unexpectedToken, quote(next.source), keyword.value);
  }

  // The branches of an if block, up to its {{ end }}.
  Compiled<Node> parseBlock(Expr condition, Position opened, int depth) {
    // Blocks at depths 1 to 100 pass; an if nested one deeper is refused at its opening tag,
    // before its body is parsed, so the recursion cannot go further.
    if (depth > kMaxDepth) return failAt(opened, Fault::tooDeep, std::to_string(kMaxDepth));
    Conditional block;
    block.branches.push_back({std::move(condition), {}});
    while (true) {
      // The nested parse writes through a reference to the last branch's body. The branches vector
      // grows only after that call has returned, which keeps the reference valid.
      auto stop = parseList(block.branches.back().body, depth);
      if (!stop) return std::unexpected(stop.error());
      if (*stop == Stop::end) return block;
      // Reported at the opening tag, because the end of the text would not show which block was
      // left open.
      if (*stop == Stop::eof) return failAt(opened, Fault::unexpectedEof);
      // A last branch without a condition is an else, and only an end may follow it. This refuses
      // both a second else and an else if after an else.
      if (!block.branches.back().condition) return failAt(stopAt_, Fault::elseAfterElse);
      std::optional<Expr> next;
      // Taken before the next parseList call, where a nested else if would overwrite the member.
      // For a plain else, next stays empty, which is what marks the branch as one.
      if (*stop == Stop::elseIf) next = std::move(pendingCondition_);
      block.branches.push_back({std::move(next), {}});
    }
  }

  // An expression that must take every token left in the action.
  Compiled<Expr> parseWhole(Tokens& tokens, std::string_view context) {
    auto expr = parseCommand(tokens, context, 0);
    if (!expr) return expr;
    // parseCommand stops before the end only at a ")", so a token left over here is a closing
    // parenthesis without an opening one.
    if (!tokens.done()) return failAt(tokens.position(), Fault::unexpectedParen);
    return expr;
  }

  // Operands up to the end of the action or a ")": a function name with its arguments, or one
  // operand alone.
  Compiled<Expr> parseCommand(Tokens& tokens, std::string_view context, int depth) {
    const std::size_t from = tokens.index();
    std::vector<Operand> operands;
    while (!tokens.done() && tokens.peek().kind != Token::Kind::rightParen) {
      auto operand = parseOperand(tokens, depth);
      if (!operand) return std::unexpected(operand.error());
      operands.push_back(std::move(*operand));
    }
    if (operands.empty()) return failAt(tokens.position(), Fault::missingValue, std::string(context));
    if (operands.front().isFunctionName) {
      // `eq .a "x"` yields three operands: a Call to eq without arguments, then the field and the
      // string, which move into its args. A function name in a later place stays a call without
      // arguments.
      Call call = std::move(std::get<Call>(operands.front().expr));
      for (std::size_t i = 1; i < operands.size(); ++i) call.args.push_back(std::move(operands[i].expr));
      // Replaces the bare name that parseOperand stored with the whole call as written, which is
      // known only once its arguments have been read.
      call.source = tokens.source(from, tokens.index());
      return call;
    }
    if (operands.size() > 1) {
      // For `.a "x"` the fault quotes `.a`, the operand that was given an argument without being a
      // function.
      return failAt(tokens.position(), Fault::notAFunction, std::string(tokens.source(from, from + 1)));
    }
    return std::move(operands.front().expr);
  }

  Compiled<Operand> parseOperand(Tokens& tokens, int depth) {
    const Token& token = tokens.take();
    switch (token.kind) {
      case Token::Kind::string: return Operand{StringConstant{token.value}};
      case Token::Kind::field: return Operand{Field{token.value}};
      case Token::Kind::leftParen: return parseParenthesised(tokens, token, depth);
      case Token::Kind::error: return failAt(token);
      // parseCommand stops before a ")" and does not pass it on, so this case only completes the
      // switch.
      case Token::Kind::rightParen: break;
      case Token::Kind::identifier:
        if (token.value == "true" || token.value == "false") return Operand{BoolConstant{token.value == "true"}};
        if (auto function = functionNamed(token.value)) {
          return Operand{Call{*function, {}, token.position, std::string(token.source)}, true};
        }
        // Tested before the undefined-function fault, so that a keyword in operand position, as in
        // `eq if`, is reported as misplaced and not as unknown.
        if (contains(kBlockKeywords, token.value) || contains(kUnsupportedKeywords, token.value)) {
          return failAt(token.position, Fault::unexpectedToken, quote(token.source), std::string(texts::kOperand));
        }
        return failAt(token.position, Fault::undefinedFunction, quote(token.value));
    }
    return failAt(token.position, Fault::unexpectedParen);
  }

  Compiled<Operand> parseParenthesised(Tokens& tokens, const Token& open, int depth) {
    // This depth counts open parentheses within one action, apart from block nesting: 100 levels
    // pass and the next is refused.
    if (depth + 1 > kMaxDepth) return failAt(open.position, Fault::tooDeep, std::to_string(kMaxDepth));
    auto inner = parseCommand(tokens, texts::kCommand, depth + 1);
    if (!inner) return std::unexpected(inner.error());
    // parseCommand returned at a ")" or at the end of the action. In the second case the fault
    // points to the parenthesis that was opened.
    if (tokens.done()) return failAt(open.position, Fault::unclosedParen);
    tokens.take();
    // isFunctionName stays false, so a parenthesised call is a finished value: `(eq .a "x") .b`
    // fails as not a function instead of taking `.b` as an argument.
    return Operand{std::move(*inner)};
  }

  ActionLexer lexer_;
  std::size_t literalBytes_ = 0;
  Position stopAt_;                   // the {{ else }} / {{ end }} that ended the last list
  std::optional<Expr> pendingCondition_;  // the condition of that {{ else if }}
};

}  // namespace

std::expected<Template, CompileFault> compileText(std::string_view name, std::string_view text) {
  auto compiled = Parser(text).run();
  // The parser does not know the name, and a fault does not carry it, so compileTemplate adds it
  // to the message itself.
  if (compiled) compiled->name = std::string(name);
  return compiled;
}

Result<Template> compileTemplate(std::string_view name, std::string_view text) {
  auto compiled = compileText(name, text);
  if (!compiled) {
    return fail(fmt::format(texts::kCompileError, name, compiled.error().position.line, describe(compiled.error())));
  }
  return std::move(*compiled);
}

}  // namespace brisel::prompts
