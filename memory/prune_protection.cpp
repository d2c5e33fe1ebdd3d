/*
 * Decides which items pruning must spare, from their access count, tags and metadata. The tests
 * run from cheap to costly and the first match settles the answer; an item matching none is
 * unprotected.
 */
#include "memory/prune_protection.hpp"

#include <algorithm>
#include <array>

#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"

namespace nyx::memory {

namespace {
constexpr std::array<std::string_view, 5> kProtectiveTags = {"keep", "pinned", "conflict", "protected",
                                                             "consolidated"};
constexpr std::array<std::string_view, 6> kTrueValues = {"1", "yes", "true", "keep", "pinned", "protected"};
constexpr std::uint32_t kProtectingAccessCount = 3;

// A missing key and a value of only blanks both count as no relation.
bool has_nonblank(const std::map<std::string, std::string>& metadata, const char* key) {
  auto it = metadata.find(key);
  return it != metadata.end() && !text::trim(it->second).empty();
}
}  // namespace

bool metadata_truthy(const std::map<std::string, std::string>& metadata, std::string_view key) {
  auto it = metadata.find(std::string(key));
  if (it == metadata.end()) return false;
  // Normalised before the lookup, so " Yes " matches "yes"; "on" or "2" does not.
  const std::string v = text::ascii_lowercase(text::trim(it->second));
  return std::find(kTrueValues.begin(), kTrueValues.end(), v) != kTrueValues.end();
}

bool memory_is_prune_protected(const MemoryItem& item) {
  if (item.access_count >= kProtectingAccessCount) return true;
  for (const auto& tag : item.tags) {
    // Tags are compared exactly, unlike metadata values: "Pinned" does not protect.
    if (std::find(kProtectiveTags.begin(), kProtectiveTags.end(), tag) != kProtectiveTags.end()) return true;
  }
  if (metadata_truthy(item.metadata, "keep") || metadata_truthy(item.metadata, "pinned") ||
      metadata_truthy(item.metadata, "protected")) {
    return true;
  }
  return has_nonblank(item.metadata, "supersedes") || has_nonblank(item.metadata, "conflicts_with");
}

}  // namespace nyx::memory
