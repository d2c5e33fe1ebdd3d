/*
 * Trims and collapses UTF-8 text one decoded character at a time. The white-space trims pass
 * is_white_space to the general ones, and trimming both ends does the start first, then the end of
 * what is left. Only collapse_white_space builds a new string.
 */
#include "base/text/trim.hpp"

#include "base/text/char_properties.hpp"
#include "base/text/utf8.hpp"

namespace nyx::text {

std::string_view trim_start_matches(std::string_view s, CharPredicate in_set) {
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedChar d = decode_char(s, i);
    if (!d.valid || !in_set(d.value)) break;
    i += d.length;
  }
  return s.substr(i);
}

std::string_view trim_end_matches(std::string_view s, CharPredicate in_set) {
  std::size_t end = s.size();
  while (end > 0) {
    // Find the start of the last character (at most four bytes) and check
    // that it decodes to exactly the bytes up to `end`.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const DecodedChar d = decode_char(s.substr(0, end), start);
    // The length test catches stray continuation bytes. For "hi" followed by 9F 91 8B, the step
    // back stops at "i" (start 1), which decodes to one byte, and 1 + 1 is not 5.
    if (!d.valid || start + d.length != end || !in_set(d.value)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_matches(std::string_view s, CharPredicate in_set) {
  return trim_end_matches(trim_start_matches(s, in_set), in_set);
}

std::string_view trim_start(std::string_view s) { return trim_start_matches(s, is_white_space); }
std::string_view trim_end(std::string_view s) { return trim_end_matches(s, is_white_space); }
std::string_view trim(std::string_view s) { return trim_matches(s, is_white_space); }

std::string collapse_white_space(std::string_view s) {
  std::string joined;
  std::size_t pos = 0;
  bool in_word = false;
  while (pos < s.size()) {
    const std::size_t start = pos;
    if (is_white_space(next_char(s, pos))) {
      in_word = false;
      continue;
    }
    // The space goes in before a word, not after one, so leading and trailing white space leave
    // none.
    if (!in_word && !joined.empty()) joined += ' ';
    in_word = true;
    // Copies the source bytes, so invalid ones are kept and not turned into U+FFFD.
    joined.append(s.substr(start, pos - start));
  }
  return joined;
}

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace nyx::text
