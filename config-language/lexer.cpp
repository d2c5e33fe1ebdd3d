/*
 * Splits QON text into tokens in one forward pass over a cursor made of pos_, current_, length_
 * and at_. The current character decides the token's kind, a helper consumes the rest, and
 * whatever it leaves begins the next token. Both ways of moving the cursor reload current_, so
 * code may test it right after a step. Numbers and identifiers are cut from the text as byte
 * ranges, while strings are built piece by piece because escapes change them.
 */
#include "config-language/lexer.hpp"

#include "base/text/char_properties.hpp"
#include "base/text/utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace nyx::qon {

namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

bool starts_identifier(char32_t c) {
  return is_ascii_letter(c) || c == '_' || (c >= 0x80 && text::is_alphabetic(c));
}
// Non-ASCII digits may continue a name but not start one: "x٣" is one identifier, while in "٣x"
// the digit is dropped and "x" remains.
bool continues_identifier(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
  return text::is_alphabetic(c) || text::is_numeric(c);
}

// Correctly rounded conversion of a number's text; text that is not a whole
// decimal number gives 0, magnitudes beyond the range give infinity (or zero).
double convert_number(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // A partial match counts as a failure: for "1e" the conversion stops after the 1 and the result
  // is 0, not 1. A value out of range still moves ptr past the whole number, so it gets through to
  // the code below.
  if (ptr != last) return 0.0;
  if (ec == std::errc()) return value;
  if (ec != std::errc::result_out_of_range) return 0.0;

  // Out of range: the decimal exponent of the leading digit says which way.
  const bool negative = text.front() == '-';
  std::size_t i = negative ? 1 : 0;
  bool significant = false;
  long long int_digits = 0;
  long long leading_fraction_zeros = 0;
  for (; i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i])); ++i) {
    if (text[i] != '0') significant = true;
    if (significant) ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i])); ++i) {
      if (significant) continue;
      if (text[i] == '0') {
        ++leading_fraction_zeros;
      } else {
        significant = true;
      }
    }
  }
  // Decimal exponent of the first significant digit, before the written exponent.
  const long long magnitude = int_digits > 0 ? int_digits : -leading_fraction_zeros;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // Further digits are ignored once the exponent reaches a thousand million, which keeps it
      // far from overflow; "1e99999999999999999999" stops at 9999999999.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // 400 nines give 400 + 0, so infinity; "1e-400" gives 1 - 400 = -399, so zero.
  const double result = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  // Negating also keeps the sign of a zero: "-1e-400" becomes -0.0.
  return negative ? -result : result;
}

}  // namespace

// The first character must be loaded here, because next reads current_ before it moves the cursor.
Lexer::Lexer(std::string_view text) : text_(text) { load(); }

std::vector<TokenWithSpan> Lexer::tokenize() {
  std::vector<TokenWithSpan> tokens;
  do {
    tokens.push_back(next());
  } while (tokens.back().token.kind != TokenKind::Eof);
  return tokens;
}

TokenWithSpan Lexer::next() {
  TokenWithSpan out;
  next(out);
  return out;
}

void Lexer::next(TokenWithSpan& out) {
  Token& token = out.token;
  // The caller may pass the same token again, so the payload of the previous one is cleared first;
  // clear usually keeps the storage.
  token.text.clear();
  token.number = 0.0;
  while (!done()) {
    const char32_t c = current_;
    // Set anew on each turn, so skipped blanks and dropped characters stay outside the token's
    // span.
    out.start = at_;
    TokenKind kind;
    switch (c) {
      case ' ':
      case '\t': pass_ascii_run([](unsigned char b) { return b == ' ' || b == '\t'; }); continue;
      case '\n':
      case '\r': consume(), kind = TokenKind::Newline; break;
      case '#':
      // One slash is enough to start a comment. The line feed is left for a Newline token, but a
      // carriage return before it belongs to the comment.
      case '/':
        consume();
        while (!done() && current_ != '\n') {
          // Zero means the cursor is on a non-ASCII character, which consume then passes, so each
          // turn moves forward.
          if (pass_ascii_run([](unsigned char) { return true; }) == 0) consume();
        }
        kind = TokenKind::Comment;
        break;
      case '"':
      case '\'':
        read_string(static_cast<char>(c), token.text);
        kind = TokenKind::String;
        break;
      case '{': consume(), kind = TokenKind::LeftBrace; break;
      case '}': consume(), kind = TokenKind::RightBrace; break;
      case '[': consume(), kind = TokenKind::LeftBracket; break;
      case ']': consume(), kind = TokenKind::RightBracket; break;
      case '(': consume(), kind = TokenKind::LeftParen; break;
      case ')': consume(), kind = TokenKind::RightParen; break;
      case '=': consume(), kind = TokenKind::Equal; break;
      case ':': consume(), kind = TokenKind::Colon; break;
      case ',': consume(), kind = TokenKind::Comma; break;
      case '+':
        // A lone "+" is dropped, so "+5" reads as 5.
        consume();
        if (done() || current_ != '=') continue;
        consume(), kind = TokenKind::PlusEqual;
        break;
      default:
        // A sign or point needs no digit after it, so "foo-bar" gives an identifier, the number 0
        // and another identifier.
        if (is_ascii_digit(c) || c == '-' || c == '.') {
          token.number = read_number();
          kind = TokenKind::Number;
        } else if (starts_identifier(c)) {
          read_identifier(token);
          // Keywords get kinds of their own, so the kind is known only after the whole word is
          // read.
          kind = token.kind;
        } else {
          consume();
          continue;
        }
    }
    token.kind = kind;
    out.end = at_;
    return;
  }
  token.kind = TokenKind::Eof;
  out.start = out.end = at_;
}

void Lexer::load_multibyte() {
  const text::DecodedChar decoded = text::decode_char(text_, pos_);
  current_ = decoded.value;
  length_ = decoded.length;
}

// The cursor is on the opening quote. A double-quoted string knows the
// escapes \n \r \t \" \\; a single-quoted one only \'. Unknown escapes keep
// the backslash. A raw line feed ends the string unconsumed.
void Lexer::read_string(char quote, std::string& value) {
  consume();
  while (!done()) {
    const char32_t c = current_;
    if (c == '\\') {
      consume();
      // A backslash that ends the text is dropped.
      if (done()) break;
      const char32_t e = current_;
      consume();
      if (quote == '"') {
        switch (e) {
          case 'n': value += '\n'; continue;
          case 'r': value += '\r'; continue;
          case 't': value += '\t'; continue;
          case '"': value += '"'; continue;
          case '\\': value += '\\'; continue;
          default: break;
        }
      } else if (e == '\'') {
        value += '\'';
        continue;
      }
      // An escaped line feed arrives here already consumed, so it stays in the value behind its
      // backslash and the string goes on to the next line.
      value += '\\';
      text::append_utf8(value, e);
      continue;
    }
    // Left unconsumed so that the next token is a Newline.
    if (c == '\n') break;
    if (c == static_cast<char32_t>(quote)) {
      consume();
      break;
    }
    if (c < 0x80) {
      append_plain_run(value, quote);
      continue;
    }
    consume();
    text::append_utf8(value, c);
  }
}

// Appends the ASCII characters from the cursor up to the next backslash,
// line feed, quote or non-ASCII byte, and consumes them.
void Lexer::append_plain_run(std::string& value, char quote) {
  const std::size_t begin = pos_;
  const auto stop = static_cast<unsigned char>(quote);
  // The run stops by itself at line feeds and non-ASCII bytes, so only the other two stops are
  // named.
  pass_ascii_run([stop](unsigned char b) { return b != '\\' && b != stop; });
  value.append(text_.substr(begin, pos_ - begin));
}

double Lexer::read_number() {
  const std::size_t begin = pos_;
  if (current_ == '-') consume();
  bool point = false;
  bool exponent = false;
  while (!done()) {
    const char32_t c = current_;
    if (is_ascii_digit(c)) {
      // Signs are accepted only at the start or right after the exponent letter, so "1-2" reads as
      // 1 and -2. A second point or exponent also ends the number: "1.2.3" gives 1.2 and 0.3, and
      // "1e2.5" gives 100 and 0.5.
      pass_ascii_run([](unsigned char b) { return is_ascii_digit(b); });
    } else if (c == '.' && !point && !exponent) {
      point = true;
      consume();
    } else if ((c == 'e' || c == 'E') && !exponent) {
      exponent = true;
      consume();
      if (!done() && (current_ == '+' || current_ == '-')) consume();
    } else {
      break;
    }
  }
  return convert_number(text_.substr(begin, pos_ - begin));
}

void Lexer::read_identifier(Token& token) {
  const std::size_t begin = pos_;
  while (!done() && continues_identifier(current_)) {
    if (current_ >= 0x80) {
      consume();
    } else {
      pass_ascii_run([](unsigned char b) { return is_ascii_letter(b) || is_ascii_digit(b) || b == '_'; });
    }
  }
  const std::string_view text = text_.substr(begin, pos_ - begin);
  // The whole word is compared, so "nullx" stays an identifier. Keywords leave the text empty, as
  // next cleared it.
  if (text == "true") {
    token.kind = TokenKind::True;
  } else if (text == "false") {
    token.kind = TokenKind::False;
  } else if (text == "null") {
    token.kind = TokenKind::Null;
  } else {
    token.kind = TokenKind::Ident;
    token.text.assign(text);
  }
}

}  // namespace nyx::qon
