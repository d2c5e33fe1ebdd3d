/*
 * Compares memory texts in two stages, first as normalized strings and then as sets of distinct
 * tokens, and uses that to pick the stored memory that a new one repeats. Both stages work on the
 * same normalized text, so spacing and ASCII case never matter. The search takes candidates in the
 * order given and stops at the first match, not the closest one.
 */
#include "core/memory_extraction/memory_duplicates.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "base/text/ascii_case.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "base/text/words.hpp"

namespace nyx::memory_extraction {
namespace {

// Matching is exact, so entries must be lower case like the normalized text they are compared
// with.
constexpr std::array<std::string_view, 19> kMemoryStopwords = {
    "the",  "and",  "for",   "with",  "from",  "that",  "this",   "when",   "then",   "than",
    "into", "must", "after", "would", "could", "about", "before", "should", "memory",
};
constexpr std::size_t kMinTokenChars = 3;
constexpr std::size_t kMinTokens = 4;
// Swapping one token for another needs 12 shared ones to pass: 12 / 14 is about 0.857, while 11 /
// 13 is about 0.846. The constant and the division are both float, so exactly 17 / 20 still counts
// as a duplicate; in double it would fall just below this constant.
constexpr float kDuplicateSimilarity = 0.85f;

// The four signs keep paths, file names and identifiers whole, so "src/main.cpp" is one token.
bool is_token_char(char32_t c) {
  return text::is_alphanumeric(c) || c == '-' || c == '.' || c == '/' || c == '_';
}

std::set<std::string> memory_tokens(std::string_view normalized) {
  std::set<std::string> out;
  const auto take = [&](std::string_view piece) {
    piece = text::trim(piece);
    if (text::char_count(piece) < kMinTokenChars || is_memory_stopword(piece)) return;
    out.emplace(piece);
  };
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < normalized.size()) {
    // next_char moves `pos` past the character, so its start is saved here to end the piece just
    // before the separator.
    const std::size_t at = pos;
    const char32_t c = text::next_char(normalized, pos);
    if (is_token_char(c)) continue;
    take(normalized.substr(start, at - start));
    start = pos;
  }
  // The last run has no separator after it and would be lost without this call.
  take(normalized.substr(start));
  return out;
}

bool names_item(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::string normalize_memory_content(std::string_view text) {
  std::string out;
  for (std::string_view word : text::split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return text::ascii_lowercase(out);
}

bool is_memory_stopword(std::string_view word) {
  return std::find(kMemoryStopwords.begin(), kMemoryStopwords.end(), word) != kMemoryStopwords.end();
}

bool memory_contents_are_duplicates(std::string_view a, std::string_view b) {
  const std::string left = normalize_memory_content(a);
  const std::string right = normalize_memory_content(b);
  if (left.empty() || right.empty()) return false;
  // Comes before the token minimum, so short texts such as "use tabs" can still be duplicates when
  // they are equal.
  if (left == right) return true;
  const auto left_tokens = memory_tokens(left);
  const auto right_tokens = memory_tokens(right);
  if (left_tokens.size() < kMinTokens || right_tokens.size() < kMinTokens) return false;
  std::size_t shared = 0;
  for (const auto& token : left_tokens) shared += right_tokens.contains(token);
  // Size of the union: shared tokens occur in both sets and are subtracted once.
  const std::size_t all = left_tokens.size() + right_tokens.size() - shared;
  if (all == 0) return false;
  return static_cast<float>(shared) / static_cast<float>(all) >= kDuplicateSimilarity;
}

std::optional<memory::MemoryItem> duplicate_target(std::vector<memory::MemoryItem> candidates,
                                                   const std::vector<std::string>& supersedes,
                                                   const std::vector<std::string>& conflicts_with,
                                                   const memory::MemoryItem& item) {
  for (auto& candidate : candidates) {
    // A memory the new one replaces or contradicts is never its duplicate.
    if (names_item(supersedes, candidate.id) || names_item(conflicts_with, candidate.id)) continue;
    if (memory_contents_are_duplicates(candidate.content, item.content)) return std::move(candidate);
  }
  return std::nullopt;
}

}  // namespace nyx::memory_extraction
