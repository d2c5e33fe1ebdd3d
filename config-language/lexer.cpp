#include "config-language/lexer.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>

namespace nyx::qon {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Unicode properties of identifier characters beyond ASCII.
bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }
bool is_numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool starts_identifier(char32_t c) {
  return is_ascii_letter(c) || c == '_' || (c >= 0x80 && is_alphabetic(c));
}
bool continues_identifier(char32_t c) {
  if (c < 0x80) return is_ascii_letter(c) || is_ascii_digit(c) || c == '_';
  return is_alphabetic(c) || is_numeric(c);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the character at byte `i`: its scalar value and byte length. A
// malformed sequence yields U+FFFD covering its maximal valid prefix (at least
// one byte), so every byte belongs to exactly one character.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1};
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (i + len >= s.size()) return {kReplacement, len};
    const auto b = static_cast<unsigned char>(s[i + len]);
    if (b < lo || b > hi) return {kReplacement, len};
    c = (c << 6) | (b & 0x3F);
    ++len;
    lo = 0x80, hi = 0xBF;
  }
  return {c, len};
}

// Correctly rounded conversion of a number's text; text that is not a whole
// decimal number gives 0, magnitudes beyond the range give infinity (or zero).
double convert_number(std::string_view text) {
  const char* first = text.data();
  const char* last = first + text.size();
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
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
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  const double result = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -result : result;
}

}  // namespace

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
  token.text.clear();
  token.number = 0.0;
  while (!done()) {
    const char32_t c = current_;
    out.start = at_;
    TokenKind kind;
    switch (c) {
      case ' ':
      case '\t': pass_ascii_run([](unsigned char b) { return b == ' ' || b == '\t'; }); continue;
      case '\n':
      case '\r': consume(), kind = TokenKind::Newline; break;
      case '#':
      case '/':
        consume();
        while (!done() && current_ != '\n') {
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
        if (is_ascii_digit(c) || c == '-' || c == '.') {
          token.number = read_number();
          kind = TokenKind::Number;
        } else if (starts_identifier(c)) {
          read_identifier(token);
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

void Lexer::load_multibyte() { std::tie(current_, length_) = decode_at(text_, pos_); }

// The cursor is on the opening quote. A double-quoted string knows the
// escapes \n \r \t \" \\; a single-quoted one only \'. Unknown escapes keep
// the backslash. A raw line feed ends the string unconsumed.
void Lexer::read_string(char quote, std::string& value) {
  consume();
  while (!done()) {
    const char32_t c = current_;
    if (c == '\\') {
      consume();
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
      value += '\\';
      append_utf8(value, e);
      continue;
    }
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
    append_utf8(value, c);
  }
}

// Appends the ASCII characters from the cursor up to the next backslash,
// line feed, quote or non-ASCII byte, and consumes them.
void Lexer::append_plain_run(std::string& value, char quote) {
  const std::size_t begin = pos_;
  const auto stop = static_cast<unsigned char>(quote);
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
