/*
 * Filters relation ids from two sources: the comma-separated text in a stored memory's metadata,
 * judged by its characters and length, and a list of ids, judged by membership in an allowed set.
 * Both trim each id, skip unfit ones without an error and count only kept ids towards the limit.
 */
#include "core/memory_extraction/relation_ids.hpp"

#include <algorithm>

#include "base/text/trim.hpp"

namespace nyx::memory_extraction {
namespace {

constexpr std::size_t kMaxRelationIds = 5;
constexpr std::size_t kMaxRelationIdChars = 120;

bool is_relation_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

}  // namespace

std::vector<std::string> metadata_relation_ids(const memory::MemoryItem& item, std::string_view key) {
  std::vector<std::string> out;
  const auto entry = item.metadata.find(std::string(key));
  if (entry == item.metadata.end()) return out;
  std::string_view rest = entry->second;
  while (out.size() < kMaxRelationIds) {
    const auto comma = rest.find(',');
    const std::string_view piece = text::trim(rest.substr(0, comma));
    // Only ASCII is kept, so the byte length is the character count.
    if (!piece.empty() && piece.size() <= kMaxRelationIdChars &&
        std::all_of(piece.begin(), piece.end(), is_relation_id_char)) {
      out.emplace_back(piece);
    }
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed and
    // the last piece would be read again.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<std::string> normalize_related_ids(std::vector<std::string> ids,
                                               const std::set<std::string>& allowed) {
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    if (out.size() == kMaxRelationIds) break;
    std::string trimmed(text::trim(id));
    // Compares the trimmed form, so " m-1 " matches "m-1" and a later "m-1" is then a repeat.
    if (!allowed.contains(trimmed)) continue;
    if (std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.push_back(std::move(trimmed));
  }
  return out;
}

}  // namespace nyx::memory_extraction
