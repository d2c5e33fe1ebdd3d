#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config-language/lexer.hpp"
#include "config-language/parse_error.hpp"
#include "config-language/token.hpp"
#include "config-language/tree.hpp"

namespace nyx::qon {

// Blocks, braced values, lists and calls may nest this deep; one level more
// fails with "Nesting too deep (limit 256)" at the token that opens it.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Parses QON text; throws ParseError on the first syntax error.
Document parse_qon(std::string_view text);

// Lenient recursive descent over the tokens of a text: tokens that fit no rule
// inside a body are skipped, and a body may end at the end of the input. Tokens
// are pulled from the lexer as the cursor reaches them; no rule looks more than
// two tokens ahead, so at most three are held at a time.
class Parser {
 public:
  // The text must outlive the parser.
  explicit Parser(std::string_view text) : lexer_(text) {}

  Document parse();

 private:
  struct Body {
    Object attributes;
    std::vector<Block> blocks;
  };
  class DepthGuard;

  // The token n places after the cursor (n <= 2), or nullptr past Eof.
  const TokenWithSpan* ahead(std::size_t n) {
    return n < held_ ? &window_[(head_ + n) & kWindowMask] : fill_to(n);
  }
  const TokenWithSpan* current() { return ahead(0); }
  const TokenWithSpan* fill_to(std::size_t n);
  // Takes the text of the token at the cursor, which is about to be passed.
  std::string take_text();
  // Moves to the next token; the cursor stays on Eof once there.
  void advance();
  void skip_trivia();
  [[noreturn]] void fail(std::string message, const TokenWithSpan& at) const;
  // `message` followed by the rendering of the token.
  [[noreturn]] void fail_found(std::string_view message, const TokenWithSpan& at) const;
  [[noreturn]] void fail_end_of_input(std::string message) const;

  Block parse_block();
  Block parse_nested_block(std::string name);
  Body parse_block_body();
  std::pair<std::string, Value> parse_attribute(std::string key);
  Value parse_value();
  Value parse_list();
  std::vector<Value> parse_call_args();

  Lexer lexer_;
  static constexpr std::size_t kWindowMask = 3;
  std::array<TokenWithSpan, kWindowMask + 1> window_;  // ring: the cursor's token and the next two
  std::size_t head_ = 0;
  std::size_t held_ = 0;
  std::size_t depth_ = 0;
  // Stacks on which lists, call arguments, attributes and nested blocks are
  // gathered, so that each finished one is moved into a vector of exact size.
  std::vector<Value> value_scratch_;
  Object pair_scratch_;
  std::vector<Block> block_scratch_;
};

}  // namespace nyx::qon
