/*
 * Decodes, validates and encodes UTF-8. decode_char is the core: lead_of classifies the first
 * byte, the following bytes are checked one by one, and the result says how many bytes to step
 * over. That length is at least 1 even for bad input, so the loops built on it always advance.
 * utf8_valid_up_to and char_count first pass over ASCII with skip_ascii, and append_utf8 goes the
 * other way, from code point to bytes.
 */
#include "base/text/utf8.hpp"

#include <cstring>

namespace nyx::text {
namespace {

// Bytes of a character by its lead byte, and the allowed range of the second
// byte (narrower than 80..BF after E0, ED, F0 and F4: that range excludes
// overlong forms, surrogates and values above U+10FFFF). Length 0: never a lead.
struct Lead {
  std::uint8_t length;
  std::uint8_t lo;
  std::uint8_t hi;
};

constexpr Lead lead_of(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  // 80..BF are continuation bytes, and C0 and C1 could only begin overlong two-byte forms.
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  // The tests for E0 and ED must come before the wider range test below, which would accept any
  // continuation byte after them.
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr bool is_continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

DecodedChar invalid(std::uint8_t length) { return {kReplacementChar, length, false, false}; }
DecodedChar incomplete(std::uint8_t length) { return {kReplacementChar, length, false, true}; }

// Position of the first non-ASCII byte at or after `i`.
std::size_t skip_ascii(const unsigned char* p, std::size_t i, std::size_t n) {
  while (i + 8 <= n) {
    std::uint64_t word;
    // memcpy allows the load at any alignment.
    std::memcpy(&word, p + i, 8);
    // The mask picks the top bit of each byte, so byte order does not matter. On a hit the byte
    // loop below finds the exact position.
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

DecodedChar decode_char(std::string_view s, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const std::size_t n = s.size() - pos;
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true, false};
  const Lead lead = lead_of(b0);
  if (lead.length == 0) return invalid(1);
  // The input size is checked before each further byte is read. The reported length counts the
  // bytes that fitted so far, so F0 9F 98 at the end of the input gives 3.
  if (n < 2) return incomplete(1);
  const std::uint8_t b1 = p[1];
  // The offending byte is not consumed, as it may start a character itself.
  if (b1 < lead.lo || b1 > lead.hi) return invalid(1);
  // For C3 A9 this is 3 << 6 | 0x29, which is 0xE9.
  if (lead.length == 2) return {static_cast<char32_t>((b0 & 0x1F) << 6 | (b1 & 0x3F)), 2, true, false};
  if (n < 3) return incomplete(2);
  const std::uint8_t b2 = p[2];
  if (!is_continuation(b2)) return invalid(2);
  if (lead.length == 3) {
    return {static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)), 3, true, false};
  }
  if (n < 4) return incomplete(3);
  const std::uint8_t b3 = p[3];
  if (!is_continuation(b3)) return invalid(3);
  return {static_cast<char32_t>((b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (b2 & 0x3F) << 6 | (b3 & 0x3F)), 4,
          true, false};
}

std::size_t utf8_valid_up_to(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (true) {
    i = skip_ascii(p, i, s.size());
    // Also covers empty input; decode_char must not be called at the end of the text.
    if (i == s.size()) return i;
    const DecodedChar d = decode_char(s, i);
    if (!d.valid) return i;
    i += d.length;
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (!is_scalar_value(c)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC gives E2 (0x20AC >> 12 is 2), then 82, then AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t char_count(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t ascii_end = skip_ascii(p, i, s.size());
    count += ascii_end - i;
    i = ascii_end;
    if (i == s.size()) break;
    i += decode_char(s, i).length;
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view s, std::size_t max_chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_chars && pos < s.size(); ++n) pos += decode_char(s, pos).length;
  return s.substr(0, pos);
}

std::u32string to_utf32(std::string_view s) {
  std::u32string out;
  // A character takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

}  // namespace nyx::text
