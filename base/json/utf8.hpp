#pragma once

#include <cstddef>

// UTF-8 checks shared by the JSON reader and writer.
namespace nyx::json::detail {

// Length of the well-formed UTF-8 sequence at `p` (1 to 4), or, when the bytes
// there are not one, minus the length of their maximal invalid subpart (the
// longest prefix of a well-formed sequence, at least 1 byte).
inline int utf8_sequence(const unsigned char* p, const unsigned char* end) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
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
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return -i;
  }
  return need + 1;
}

// Offset of the first byte that does not start a well-formed sequence, or
// `size` when the whole text is valid UTF-8.
inline std::size_t utf8_valid_prefix(const char* data, std::size_t size) {
  auto p = reinterpret_cast<const unsigned char*>(data);
  auto end = p + size;
  auto begin = p;
  while (p < end) {
    // Eight ASCII bytes at a time.
    while (end - p >= 8) {
      unsigned long long w;
      __builtin_memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int n = utf8_sequence(p, end);
    if (n < 0) return static_cast<std::size_t>(p - begin);
    p += n;
  }
  return size;
}

}  // namespace nyx::json::detail
