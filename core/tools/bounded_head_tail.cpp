/*
 * Keeps the two ends of an overlong text and puts a notice with the dropped byte count between
 * them.
 */
#include "core/tools/bounded_head_tail.hpp"

#include "base/text/char_boundary.hpp"

namespace nyx::tools {

std::string bounded_head_tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::size_t head_end = text::floor_char_boundary(text, max_bytes / 2);
  // With max_bytes 5 the head gets up to 2 bytes and the tail up to 3.
  const std::size_t tail_start = text::ceil_char_boundary(text, text.size() - (max_bytes - max_bytes / 2));
  std::string out;
  // The notice comes on top of max_bytes.
  out.reserve(max_bytes + 64);
  out.append(text.substr(0, head_end));
  out += "\n\n... [";
  out += std::to_string(tail_start - head_end);
  out += " bytes omitted from middle] ...\n\n";
  out.append(text.substr(tail_start));
  return out;
}

}  // namespace nyx::tools
