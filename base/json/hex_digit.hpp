#pragma once

// Digit reading for "\u" escapes, shared by the JSON readers.
namespace nyx::json::detail {

// The value of hex digit `c` (either case), or -1 if it is not one.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace nyx::json::detail
