/*
 * Builds the text that stands for a token in messages. A token's kind picks its name from a fixed
 * table, and identifiers, strings and numbers add their payload in parentheses: text goes through
 * the quoting helper, numbers through the shortest round-trip formatter. No state is kept, so each
 * call depends on its argument alone.
 */
#include "config-language/token.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

namespace nyx::qon {

namespace {

// Indexed by the numeric value of the kind, so the entries must follow the declaration order of
// TokenKind.
constexpr std::array<std::string_view, 19> kKindNames = {
    "LeftBrace", "RightBrace", "LeftBracket", "RightBracket", "LeftParen", "RightParen", "Equal",
    "PlusEqual", "Colon",      "Comma",       "Comment",      "Newline",   "Ident",      "String",
    "Number",    "True",       "False",       "Null",         "Eof",
};

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (char ch : text) {
    // Unsigned, so that bytes of multi-byte UTF-8 characters are 0x80 or more and pass through
    // unchanged, even where char is signed.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Shortest text that reads back to `value`. Integral values carry ".0" (on the
// mantissa when written with an exponent); very large and very small
// magnitudes switch to exponent notation.
std::string format_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(value);
  std::array<char, 64> buf{};
  // Zero needs its own test, as it lies below 1e-5.
  const bool fixed = magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16);
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                 fixed ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buf.data(), res.ptr);
  if (fixed) {
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  // "1e+20" -> "1.0e20", "1.5e-07" -> "1.5e-7".
  const auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  // 1e-7 truncates to 0, so it is no integer and stays "1e-7".
  if (mantissa.find('.') == std::string::npos && std::trunc(value) == value) mantissa += ".0";
  std::string sign;
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  // Drops padding zeros: "07" gives "7".
  const auto nonzero = exponent.find_first_not_of('0');
  exponent = nonzero == std::string::npos ? "0" : exponent.substr(nonzero);
  return mantissa + "e" + sign + exponent;
}

}  // namespace

// at() throws std::out_of_range for a value beyond the table.
std::string_view token_kind_name(TokenKind kind) { return kKindNames.at(static_cast<std::size_t>(kind)); }

std::string render_token(const Token& token) {
  std::string out(token_kind_name(token.kind));
  switch (token.kind) {
    case TokenKind::Ident:
    case TokenKind::String:
      out += '(';
      append_quoted(out, token.text);
      out += ')';
      break;
    case TokenKind::Number:
      out += '(';
      out += format_number(token.number);
      out += ')';
      break;
    default: break;
  }
  return out;
}

}  // namespace nyx::qon
