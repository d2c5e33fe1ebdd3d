/*
 * Trims a text and cuts it to a character limit. The head is a prefix of the trimmed text, so
 * equal byte sizes mean nothing was cut.
 */
#include "core/memory_extraction/compact.hpp"

#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"

namespace nyx::memory_extraction {

std::string compact(std::string_view text, std::size_t max_chars) {
  const std::string_view trimmed = text::trim(text);
  const std::string_view head = text::first_chars(trimmed, max_chars);
  if (head.size() == trimmed.size()) return std::string(trimmed);
  std::string out;
  out.reserve(head.size() + kTruncationMarker.size());
  out.append(head);
  out.append(kTruncationMarker);
  return out;
}

}  // namespace nyx::memory_extraction
