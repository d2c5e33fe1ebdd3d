#pragma once

// Hex digits as escapes and percent-encodings write them ("\u00e9", "%2F").
namespace nyx::text {

// The value of hex digit `c` (either case), or -1 if it is not one.
constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace nyx::text
