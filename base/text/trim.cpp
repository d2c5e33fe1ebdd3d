#include "base/text/trim.hpp"

#include "base/text/char_properties.hpp"
#include "base/text/utf8.hpp"

namespace nyx::text {

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const DecodedChar d = decode_char(s, i);
    if (!d.valid || !is_white_space(d.value)) break;
    i += d.length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // White space is at most three bytes long: find the start of the last
    // character and check that it decodes to exactly the bytes up to `end`.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 3 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const DecodedChar d = decode_char(s.substr(0, end), start);
    if (!d.valid || start + d.length != end || !is_white_space(d.value)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim_blanks(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace nyx::text
