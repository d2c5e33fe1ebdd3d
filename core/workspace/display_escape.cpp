#include "core/workspace/display_escape.hpp"

#include <fmt/format.h>

#include "base/text/utf8.hpp"

namespace nyx::workspace {

std::string escape_control_chars_for_display(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const text::DecodedChar d = text::decode_char(text, pos);
    const char32_t c = d.value;
    // Bytes that do not decode are copied unchanged, whatever value stands in `c`.
    const bool control = d.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F));
    if (!control) {
      out.append(text.substr(pos, d.length));
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    pos += d.length;
  }
  return out;
}

}  // namespace nyx::workspace
