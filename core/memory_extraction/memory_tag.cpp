#include "core/memory_extraction/memory_tag.hpp"

#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"

namespace nyx::memory_extraction {
namespace {

constexpr std::size_t kMaxTagChars = 40;

bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::optional<std::string> sanitize_tag(std::string tag) {
  std::string out;
  // Every kept character is ASCII, so bytes and characters count alike.
  for (char c : text::trim(tag)) {
    const char lower = text::ascii_lower(c);
    if (!is_tag_char(lower)) continue;
    out.push_back(lower);
    if (out.size() == kMaxTagChars) break;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace nyx::memory_extraction
