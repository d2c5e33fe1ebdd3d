#pragma once

// Unicode character properties as the rest of the code base understands them.
namespace nyx::text {

// The White_Space property (25 code points: TAB..CR, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Not U+200B
// nor U+FEFF.
constexpr bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  if (c <= 0xA0) return c == 0x85 || c == 0xA0;
  if (c < 0x1680) return false;
  if (c <= 0x3000) {
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  }
  return false;
}

// The Alphabetic derived property (letters, letter numbers, and marks such as
// vowel signs that are Other_Alphabetic; not U+0301 COMBINING ACUTE ACCENT).
bool is_alphabetic(char32_t c);

// General category Nd, Nl or No: '7', '٣', 'Ⅻ', '²', '½'.
bool is_numeric(char32_t c);

// Alphabetic or numeric. Wider than "letter or decimal digit": 'Ⅻ' and '²' count.
bool is_alphanumeric(char32_t c);

}  // namespace nyx::text
