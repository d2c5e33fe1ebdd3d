/*
 * Answers ASCII from plain range checks and asks ICU only from 0x80 up, where the Alphabetic
 * property and the general category decide.
 */
#include "base/text/char_properties.hpp"

#include <unicode/uchar.h>

namespace nyx::text {
namespace {

constexpr bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_alpha(c);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return is_ascii_digit(c);
  // Going by category lets U+216B (Nl) and U+00BD (No) count beside the decimal digits (Nd).
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alpha(c) || is_ascii_digit(c);
  return is_alphabetic(c) || is_numeric(c);
}

}  // namespace nyx::text
