#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/value.hpp"

namespace nyx::json {

// Walks the structure of a record text token by token, so that a failure is
// reported where reading stopped (" at line L column C"), mapping failures
// included, as a stream reader does. Every value it does not walk itself is read by
// parse from its slice of the text, with the nesting around it counted.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  std::size_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= text_.size(); }
  // The next byte, or -1 at the end.
  int peek() const { return at_end() ? -1 : static_cast<unsigned char>(text_[pos_]); }
  void skip_ws();

  // Failures: at what has been consumed, at the next byte, or at an offset.
  [[noreturn]] void fail_at(std::string_view reason, std::size_t offset) const;
  [[noreturn]] void error(std::string_view reason) const { fail_at(reason, pos_); }
  [[noreturn]] void peek_error(std::string_view reason) const;
  // A mapping failure (no position yet) placed where reading stopped.
  [[noreturn]] void fail_here(const Error& e) const;

  // At '[' or '{' (after skip_ws): consumes it, counting the level.
  void open();
  // At ']' or '}': consumes it.
  void close();
  // Inside an array: whether another element follows (the cursor then stands
  // before it); false at the closing bracket, which is left for close().
  bool next_element(bool& first);
  // Inside an object: the next key, the cursor after its closing quote; none
  // at the closing brace. `key_end` is where a repeated key is reported.
  std::optional<std::string> next_key(bool& first, std::size_t& key_end);
  // After the last field of an array form: the closing bracket, or the
  // failure for more elements ("trailing characters").
  void end_sequence();
  // After a key: white space and the colon.
  void colon();

  // One whole value read by the JSON reader, the cursor after it.
  Value value(ParseOptions options = {});
  // A value where a scalar is expected: a container found there fails with
  // "invalid type: sequence/map, expected {expected}" before it is read.
  Value scalar(std::string_view expected);
  // The same failure for any value found where `expected` was due.
  [[noreturn]] void invalid_type_here(std::string_view expected);

  // After a value whose content was refused: white space and the closing
  // bracket of the enclosing container are consumed before the failure is
  // reported, and after an array element a following comma.
  void settle(char closer);

 private:
  std::size_t value_end(std::size_t start) const;
  Value parse_slice(std::size_t start, std::size_t end, ParseOptions options) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace nyx::json
