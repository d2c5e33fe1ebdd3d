#pragma once

#include <cstddef>
#include <string_view>

// Byte positions that fall between characters of a UTF-8 text, for cutting
// texts at byte limits without splitting a character.
namespace nyx::text {

// True at 0, at s.size() and before any byte that is not a continuation byte.
// Positions past the end are not boundaries.
constexpr bool is_char_boundary(std::string_view s, std::size_t i) {
  if (i == 0 || i == s.size()) return true;
  if (i > s.size()) return false;
  return (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// The largest boundary <= i (s.size() when i is past the end).
constexpr std::size_t floor_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (!is_char_boundary(s, i)) --i;
  return i;
}

// The smallest boundary >= i (s.size() when i is past the end).
constexpr std::size_t ceil_char_boundary(std::string_view s, std::size_t i) {
  if (i >= s.size()) return s.size();
  while (!is_char_boundary(s, i)) ++i;
  return i;
}

// The longest prefix of at most `max_bytes` bytes that ends on a boundary: a
// character that straddles the limit is dropped whole.
constexpr std::string_view truncate_to_bytes(std::string_view s, std::size_t max_bytes) {
  return s.substr(0, floor_char_boundary(s, max_bytes));
}

// The end of `s` moved back before a last character whose lead byte asks for
// more bytes than follow it (one that may still be arriving); s.size() when
// the text does not end inside a character.
constexpr std::size_t end_before_unfinished_char(std::string_view s) {
  const std::size_t size = s.size();
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    const auto b = static_cast<unsigned char>(s[size - back]);
    if ((b & 0xC0) == 0x80) continue;
    const std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? size - back : size;
  }
  return size;
}

}  // namespace nyx::text
