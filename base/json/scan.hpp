#pragma once

#include <cstdint>
#include <cstring>

// Byte scanning shared by the JSON reader and writer: both walk strings in
// runs of bytes that need no attention, eight at a time.
namespace nyx::json::detail {

// A mask whose lowest set high bit marks the first byte of `w` (read little
// endian) that is a control character, '"', '\\' or not ASCII. Bits above the
// first may be spurious; callers look at that first byte and scan on.
inline std::uint64_t attention_mask(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t high = 0x8080808080808080ULL;
  const std::uint64_t q = w ^ (ones * '"');
  const std::uint64_t b = w ^ (ones * '\\');
  const std::uint64_t control = (w - ones * 0x20) & ~w;
  const std::uint64_t quote = (q - ones) & ~q;
  const std::uint64_t backslash = (b - ones) & ~b;
  return (control | quote | backslash | w) & high;
}

// Pointer to the first byte in [p, end) that needs attention (see above), or
// a pointer close to it: every byte before the result is plain ASCII.
inline const char* skip_plain(const char* p, const char* end) {
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    std::uint64_t m = attention_mask(w);
    if (m) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
  return p;
}

// Length (2 to 4) of the well-formed UTF-8 sequence that starts with the
// non-ASCII byte at `p`, or minus the length of its maximal invalid subpart.
inline int utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (p + i >= end) return -i;
    unsigned char b = p[i];
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

}  // namespace nyx::json::detail
