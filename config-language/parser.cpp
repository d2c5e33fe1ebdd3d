/*
 * Turns text into a document tree in one pass of recursive descent. parse() loops over the
 * top-level items, and bodies, attributes and values call one another down to the scalars, taking
 * tokens from a ring that is filled on demand. Finished children gather on scratch stacks shared
 * by all nesting levels, so a rule that gathers notes a mark on entry and cuts the stack back to
 * it before it returns. An error leaves as a ParseError from whatever depth it occurs at.
 */
#include "config-language/parser.hpp"

#include <fmt/format.h>

#include <iterator>
#include <unordered_map>

namespace nyx::qon {

namespace {

bool is(const TokenWithSpan* t, TokenKind kind) { return t != nullptr && t->token.kind == kind; }
bool is_separator(const TokenWithSpan* t) { return is(t, TokenKind::Equal) || is(t, TokenKind::Colon); }

// Moves the tail of a scratch stack, from `mark` on, into a vector of its own.
template <class T>
std::vector<T> take_from(std::vector<T>& scratch, std::size_t mark) {
  std::vector<T> out(std::make_move_iterator(scratch.begin() + static_cast<std::ptrdiff_t>(mark)),
                     std::make_move_iterator(scratch.end()));
  scratch.resize(mark);
  return out;
}

// Insert-or-replace on the attributes of one body, held on the scratch stack
// from `mark` on; each key keeps its first position. Small bodies scan; large
// ones switch to a hash index.
class AttributeWriter {
 public:
  AttributeWriter(Object& scratch, std::size_t mark) : scratch_(scratch), mark_(mark) {}

  // Keys are compared one by one while the body holds fewer than 16. The first call that finds 16
  // in place, even one that repeats a key, indexes them all, and from then on the map decides.
  void set(std::string key, Value value) {
    constexpr std::size_t kScanLimit = 16;
    if (index_.empty() && scratch_.size() - mark_ < kScanLimit) {
      for (std::size_t i = mark_; i < scratch_.size(); ++i) {
        if (scratch_[i].first == key) {
          scratch_[i].second = std::move(value);
          return;
        }
      }
      scratch_.emplace_back(std::move(key), std::move(value));
      return;
    }
    // An empty index means not built yet; once built it holds at least 16 entries, so this runs
    // once for a body. Positions are absolute in the scratch stack and stay right because nested
    // bodies have taken their items off before set() is called.
    if (index_.empty()) {
      for (std::size_t i = mark_; i < scratch_.size(); ++i) index_.emplace(scratch_[i].first, i);
    }
    // The key is copied into the map, which leaves it intact for the move below, and the size read
    // here is the position the new pair is about to get.
    const auto [it, inserted] = index_.try_emplace(key, scratch_.size());
    if (inserted) {
      scratch_.emplace_back(std::move(key), std::move(value));
    } else {
      scratch_[it->second].second = std::move(value);
    }
  }

 private:
  Object& scratch_;
  std::size_t mark_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

// Counts open blocks, braced values, lists and calls so that pathological
// nesting fails cleanly instead of exhausting the stack.
class Parser::DepthGuard {
 public:
  DepthGuard(Parser& parser, const TokenWithSpan& opening) : parser_(parser) {
    // Throws before the increment. The destructor does not run for an object whose constructor
    // threw, so depth_ stays equal to the number of live guards.
    if (parser_.depth_ >= kMaxNestingDepth) {
      parser_.fail(fmt::format("Nesting too deep (limit {})", kMaxNestingDepth), opening);
    }
    ++parser_.depth_;
  }
  ~DepthGuard() { --parser_.depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  Parser& parser_;
};

Document parse_qon(std::string_view text) { return Parser(text).parse(); }

// Pulls tokens until the one at n is held. A pointer handed out stays valid while the cursor does
// not move, since new tokens go into free slots of the ring.
const TokenWithSpan* Parser::fill_to(std::size_t n) {
  while (held_ <= n) {
    const TokenWithSpan& last = window_[(head_ + held_ - 1) & kWindowMask];
    if (held_ > 0 && last.token.kind == TokenKind::Eof) return nullptr;
    lexer_.next(window_[(head_ + held_) & kWindowMask]);
    ++held_;
  }
  return &window_[(head_ + n) & kWindowMask];
}

std::string Parser::take_text() { return std::move(window_[head_].token.text); }

void Parser::advance() {
  const TokenWithSpan* t = current();
  // Eof is never passed, so a loop that only advances would spin there; it has to test for Eof or
  // reach a rule that fails on it.
  if (t == nullptr || t->token.kind == TokenKind::Eof) return;
  head_ = (head_ + 1) & kWindowMask;
  --held_;
}

void Parser::skip_trivia() {
  while (is(current(), TokenKind::Newline) || is(current(), TokenKind::Comment)) advance();
}

void Parser::fail(std::string message, const TokenWithSpan& at) const {
  throw ParseError(std::move(message), at.start.line, at.start.column);
}

void Parser::fail_found(std::string_view message, const TokenWithSpan& at) const {
  fail(std::string(message) + render_token(at.token), at);
}

void Parser::fail_end_of_input(std::string message) const { throw ParseError(std::move(message), 0, 0); }

Document Parser::parse() {
  Document document;
  skip_trivia();
  for (;;) {
    const TokenWithSpan* t = current();
    if (t == nullptr || t->token.kind == TokenKind::Eof) return document;
    if (t->token.kind != TokenKind::Ident) fail_found("Unexpected token: ", *t);
    // Only a separator directly after the name makes an attribute. With `a` on one line and `= 1`
    // on the next, the name opens a block instead, whose body drops the `=` and the `1`.
    if (is_separator(ahead(1))) {
      std::string key = take_text();
      advance();
      // The key is passed as a copy because it also names the block: `a = 1` becomes a block `a`
      // with the single attribute a=1, and a repeated key gives a second block.
      auto [name, value] = parse_attribute(key);
      Block block;
      block.name = std::move(key);
      block.attributes.emplace_back(std::move(name), std::move(value));
      document.blocks.push_back(std::move(block));
    } else {
      document.blocks.push_back(parse_block());
    }
    skip_trivia();
  }
}

Block Parser::parse_block() {
  const TokenWithSpan* t = current();
  if (t == nullptr) fail_end_of_input("Unexpected end of input");
  if (t->token.kind != TokenKind::Ident) fail_found("Expected block name, found ", *t);
  std::string name = take_text();
  advance();
  return parse_nested_block(std::move(name));
}

Block Parser::parse_nested_block(std::string name) {
  Block block;
  block.name = std::move(name);
  while (is(current(), TokenKind::String)) {
    block.labels.push_back(take_text());
    advance();
  }
  skip_trivia();
  const TokenWithSpan* opening = current();
  if (opening == nullptr) fail_end_of_input("Unexpected end of input");
  // The guard must be live before the body is parsed, as the recursion goes through there. The
  // opening token can be something other than a brace, such as the next name in `a a a`, and is
  // still the place a depth error points to.
  DepthGuard guard(*this, *opening);
  Body body = parse_block_body();
  block.attributes = std::move(body.attributes);
  block.blocks = std::move(body.blocks);
  return block;
}

// The opening brace is not looked for: like every token without a rule here,
// it is dropped.
Parser::Body Parser::parse_block_body() {
  // Items of nested bodies are pushed above this body's and taken off again
  // before this body adds its next one.
  const std::size_t pair_mark = pair_scratch_.size();
  const std::size_t block_mark = block_scratch_.size();
  AttributeWriter attributes(pair_scratch_, pair_mark);
  skip_trivia();
  for (;;) {
    const TokenWithSpan* t = current();
    // The end of input closes this body and, since the cursor stays on Eof, each enclosing one in
    // turn.
    if (t == nullptr || t->token.kind == TokenKind::Eof) break;
    if (t->token.kind == TokenKind::RightBrace) {
      advance();
      break;
    }
    if (t->token.kind != TokenKind::Ident) {
      advance();
      skip_trivia();
      continue;
    }
    const TokenWithSpan* t1 = ahead(1);
    const TokenWithSpan* t2 = ahead(2);
    if (is(t1, TokenKind::LeftBrace)) {
      std::string name = take_text();
      advance();
      block_scratch_.push_back(parse_nested_block(std::move(name)));
    } else if (is_separator(t1)) {
      std::string key = take_text();
      advance();
      auto [k, v] = parse_attribute(std::move(key));
      attributes.set(std::move(k), std::move(v));
    } else if (is(t1, TokenKind::String)) {
      block_scratch_.push_back(parse_block());
    } else if (is(t1, TokenKind::Ident) && is_separator(t2)) {
      // `key other = value`: the separator check fails on `other`.
      std::string key = t->token.text;
      advance();
      parse_attribute(std::move(key));
    } else if (is(t1, TokenKind::Ident) && t2 != nullptr) {
      // `outer inner ...`: a block named `outer` whose body starts at `inner`.
      block_scratch_.push_back(parse_block());
    } else {
      // A name followed by a line break ends up here and is lost. For `inner` with its brace on
      // the next line, that brace is then dropped too, the items inside join the enclosing body,
      // and the matching closing brace ends the enclosing body early.
      advance();
    }
    skip_trivia();
  }
  return {take_from(pair_scratch_, pair_mark), take_from(block_scratch_, block_mark)};
}

std::pair<std::string, Value> Parser::parse_attribute(std::string key) {
  const TokenWithSpan* t = current();
  if (t == nullptr) fail_end_of_input("Unexpected end of input");
  if (!is_separator(t)) fail_found("Expected '=' or ':', found ", *t);
  advance();
  skip_trivia();
  return {std::move(key), parse_value()};
}

Value Parser::parse_value() {
  const TokenWithSpan* t = current();
  if (t == nullptr) fail_end_of_input("Unexpected end of input");
  switch (t->token.kind) {
    case TokenKind::LeftBrace: {
      DepthGuard guard(*this, *t);
      advance();
      // Nested blocks inside a braced value are dropped.
      return Value(parse_block_body().attributes);
    }
    case TokenKind::LeftBracket: return parse_list();
    case TokenKind::Ident: {
      std::string name = take_text();
      advance();
      // A brace or parenthesis on a later line still belongs to the name, so the next token is
      // looked at only after the trivia.
      skip_trivia();
      const TokenWithSpan* next = current();
      if (is(next, TokenKind::LeftBrace)) {
        // A copy of the name goes in because the original is stored under "name" below. Only
        // labels and attributes are kept; blocks nested in the body are not.
        Block block = parse_nested_block(name);
        List labels;
        labels.reserve(block.labels.size());
        for (auto& label : block.labels) labels.emplace_back(std::move(label));
        Object inner;
        inner.emplace_back("name", Value(std::move(name)));
        inner.emplace_back("labels", Value(std::move(labels)));
        inner.emplace_back("attributes", Value(std::move(block.attributes)));
        Object outer;
        outer.emplace_back("_block", Value(std::move(inner)));
        return Value(std::move(outer));
      }
      if (is(next, TokenKind::LeftParen)) {
        DepthGuard guard(*this, *next);
        advance();
        return Value(Call{std::move(name), parse_call_args()});
      }
      return Value(std::move(name));
    }
    case TokenKind::String: {
      Value value(take_text());
      advance();
      return value;
    }
    case TokenKind::Number: {
      Value value(t->token.number);
      advance();
      return value;
    }
    case TokenKind::True: advance(); return Value(true);
    case TokenKind::False: advance(); return Value(false);
    case TokenKind::Null: advance(); return Value();
    default: fail_found("Unexpected token in value position: ", *t);
  }
}

// Commas between items are optional and may repeat; a list that never closes
// fails on Eof, which starts no value.
Value Parser::parse_list() {
  DepthGuard guard(*this, *current());
  advance();
  const std::size_t mark = value_scratch_.size();
  skip_trivia();
  for (;;) {
    const TokenWithSpan* t = current();
    if (is(t, TokenKind::Newline) || is(t, TokenKind::Comment)) {
      advance();
    } else if (is(t, TokenKind::Comma)) {
      advance();
      skip_trivia();
    } else if (is(t, TokenKind::RightBracket)) {
      advance();
      return Value(take_from(value_scratch_, mark));
    } else {
      // Inner lists and calls use the same stack above this list's items and clear it before they
      // return. For [1, [2, 3]] it grows to 1 2 3, shrinks to 1 and ends as 1 [2, 3].
      Value item = parse_value();
      value_scratch_.push_back(std::move(item));
      skip_trivia();
      if (is(current(), TokenKind::Comma)) {
        advance();
        skip_trivia();
      }
    }
  }
}

std::vector<Value> Parser::parse_call_args() {
  skip_trivia();
  if (is(current(), TokenKind::RightParen)) {
    advance();
    return {};
  }
  const std::size_t mark = value_scratch_.size();
  for (;;) {
    Value arg = parse_value();
    value_scratch_.push_back(std::move(arg));
    if (current() == nullptr) fail_end_of_input("Unexpected end of input in function call");
    skip_trivia();
    const TokenWithSpan* t = current();
    // Unlike in a list, the comma is required between arguments and promises another one: in
    // `f(1,)` parse_value() meets the parenthesis and fails.
    if (is(t, TokenKind::Comma)) {
      advance();
      skip_trivia();
    } else if (is(t, TokenKind::RightParen)) {
      advance();
      return take_from(value_scratch_, mark);
    } else {
      fail_found("Expected ',' or ')', found ", *t);
    }
  }
}

}  // namespace nyx::qon
