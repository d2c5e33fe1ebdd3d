#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nyx::qon {

// The kinds of lexical token, in their fixed order; the names are what parse
// errors print.
enum class TokenKind : std::uint8_t {
  LeftBrace,
  RightBrace,
  LeftBracket,
  RightBracket,
  LeftParen,
  RightParen,
  Equal,
  PlusEqual,
  Colon,
  Comma,
  Comment,
  Newline,
  Ident,
  String,
  Number,
  True,
  False,
  Null,
  Eof,
};

std::string_view token_kind_name(TokenKind kind);

// One token. `text` is the payload of Ident (the identifier) and String (the
// decoded text); `number` the payload of Number. Other kinds carry neither.
struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string text;
  double number = 0.0;

  friend bool operator==(const Token&, const Token&) = default;
};

// How a token appears in parse error messages: `Comma`, `Ident("name")`,
// `String("a \"b\"")`, `Number(1.0)`.
std::string render_token(const Token& token);

// A place in the source. Columns and offsets count Unicode scalar values, not
// bytes; only a line feed starts a new line.
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t offset = 0;

  friend bool operator==(const Position&, const Position&) = default;
};

struct TokenWithSpan {
  Token token;
  Position start;  // first character of the token
  Position end;    // just after its last character
};

}  // namespace nyx::qon
