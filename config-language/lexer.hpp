#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config-language/token.hpp"

namespace nyx::qon {

// Turns QON text into tokens. Never fails: characters that start no token are
// dropped, unclosed strings end at their line, unconvertible numbers are 0, and
// the token sequence ends with Eof. Invalid UTF-8 is read as U+FFFD, one per
// maximal invalid subsequence.
class Lexer {
 public:
  // The text must outlive the lexer.
  explicit Lexer(std::string_view text);

  // The next token; Eof once the text is used up, and again on every later call.
  TokenWithSpan next();
  // The same, written into `out`, whose text storage is reused.
  void next(TokenWithSpan& out);

  // Every token of the text, ending with exactly one Eof.
  std::vector<TokenWithSpan> tokenize();

 private:
  bool done() const { return pos_ >= text_.size(); }
  // Reads the character at pos_ into current_ and length_.
  void load() {
    if (done()) {
      current_ = 0, length_ = 0;
    } else if (const auto b = static_cast<unsigned char>(text_[pos_]); b < 0x80) {
      current_ = b, length_ = 1;
    } else {
      load_multibyte();
    }
  }
  void load_multibyte();
  // Passes the current character, keeping the position in step.
  void consume() {
    ++at_.offset;
    if (current_ == '\n') {
      ++at_.line;
      at_.column = 1;
    } else {
      ++at_.column;
    }
    pos_ += length_;
    load();
  }
  // Passes the ASCII characters other than a line feed for which `keep` holds,
  // all at once; returns the number passed.
  template <class Keep>
  std::size_t pass_ascii_run(Keep keep) {
    std::size_t end = pos_;
    while (end < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[end]);
      if (b >= 0x80 || b == '\n' || !keep(b)) break;
      ++end;
    }
    const std::size_t n = end - pos_;
    at_.offset += n;
    at_.column += n;
    pos_ = end;
    load();
    return n;
  }
  void read_string(char quote, std::string& value);
  void append_plain_run(std::string& value, char quote);
  double read_number();
  void read_identifier(Token& token);

  std::string_view text_;
  std::size_t pos_ = 0;     // byte index of the current character
  char32_t current_ = 0;    // the character at pos_
  std::size_t length_ = 0;  // its length in bytes
  Position at_;             // position of the current character
};

}  // namespace nyx::qon
