/*
 * Turns text into a double-quoted, escaped form. append_quoted walks the bytes once: plain ASCII
 * is copied directly, and everything else is decoded to a code point that is escaped by name,
 * escaped by number or written back as UTF-8, with ICU's character data deciding between the last
 * two. quote does the same starting from an empty string.
 */
#include "base/debug/quote.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cstdint>

#include "base/text/utf8.hpp"

namespace nyx::debug {

namespace {

bool is_printable(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR: return false;
    case U_SPACE_SEPARATOR: return c == U' ';
    default: return true;
  }
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Plain printable ASCII is by far the most common; copy it as is.
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Moves i past the bytes it decodes; this branch has no other step forward.
    const char32_t c = text::next_char(s, i);
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      default:
        // Combining marks need their own test: U+0301 is in a mark category, which is_printable
        // lets through.
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) || !is_printable(c)) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          text::append_utf8(out, c);
        }
    }
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

}  // namespace nyx::debug
