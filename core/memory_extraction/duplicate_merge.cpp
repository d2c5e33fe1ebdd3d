/*
 * Folds a new memory into the stored one it duplicates. The merge starts from the new item, puts
 * the stored identity and access record back, then joins tags and metadata. The bookkeeping comes
 * after the metadata join, because it continues the count and id list that the join brings in from
 * the stored item.
 */
#include "core/memory_extraction/duplicate_merge.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/text/parse_decimal.hpp"
#include "base/text/trim.hpp"
#include "base/time/rfc3339.hpp"

namespace nyx::memory_extraction {
namespace {

// The stored count plus one; 1 when there is none or it is no u32.
std::uint64_t next_duplicate_count(const std::map<std::string, std::string>& metadata) {
  const auto it = metadata.find("duplicate_count");
  if (it == metadata.end()) return 1;
  const auto count = text::parse_decimal_u64(it->second);
  if (!count || *count > std::numeric_limits<std::uint32_t>::max()) return 1;
  return *count + 1;
}

// Compares whole entries, trimmed, so " a , c " lists "c" but "ab" does not list "a". The id
// itself is not trimmed.
bool lists_id(std::string_view list, std::string_view id) {
  while (true) {
    const auto comma = list.find(',');
    if (text::trim(list.substr(0, comma)) == id) return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

memory::MemoryItem merge_duplicate_memory(memory::MemoryItem existing, memory::MemoryItem incoming,
                                          time::Timestamp now) {
  memory::MemoryItem merged = std::move(incoming);
  // Taken out before the stored id overwrites it; the id list below still needs it.
  const std::string incoming_id = std::move(merged.id);
  merged.id = std::move(existing.id);
  merged.timestamp = existing.timestamp;
  merged.access_count = existing.access_count;
  merged.last_accessed = existing.last_accessed;
  merged.importance = std::max(merged.importance, existing.importance);
  for (auto& tag : existing.tags) {
    if (std::find(merged.tags.begin(), merged.tags.end(), tag) == merged.tags.end()) {
      merged.tags.push_back(std::move(tag));
    }
  }
  merged.metadata.merge(existing.metadata);  // keeps the new item's value where both have a key

  merged.metadata["duplicate_count"] = std::to_string(next_duplicate_count(merged.metadata));
  merged.metadata["last_duplicate_at"] =
      time::format_rfc3339(now, time::UtcSuffix::NumericZero, time::SecondsFormat::AutoSi);
  // A blank id is not recorded, though the merge still counts.
  if (!text::trim(incoming_id).empty()) {
    const auto it = merged.metadata.find("duplicate_ids");
    if (it == merged.metadata.end()) {
      merged.metadata.emplace("duplicate_ids", incoming_id);
    } else if (!lists_id(it->second, incoming_id)) {
      // A blank stored list gets no comma, so the list does not begin with an empty entry.
      if (!text::trim(it->second).empty()) it->second += ',';
      it->second += incoming_id;
    }
  }
  // Keeps the lowercase copy in step with the content that the merged item ends up with.
  merged.refresh_content_lower();
  return merged;
}

}  // namespace nyx::memory_extraction
