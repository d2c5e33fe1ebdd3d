/*
 * Cuts a text into search terms and scores one index row against a query. The query arrives twice:
 * whole, for the phrase test, and as terms, each tried against content, tags and type name.
 * Content and query are compared as given, so both must be lower-cased beforehand; tags are
 * lowered here. Nothing is kept between calls.
 */
#include "memory/lexical_match.hpp"

#include <algorithm>

#include "base/text/case_mapping.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"

namespace nyx::memory {

namespace {

constexpr float kPhraseBonus = 1.25f;
constexpr float kContentWeight = 0.35f;
constexpr float kTagWeight = 0.55f;
constexpr float kTypeWeight = 0.2f;

bool keeps_term_together(char32_t c) {
  switch (c) {
    case U'-':
    case U'.':
    case U'/':
    case U':':
    case U'@':
    case U'\\':
    case U'_': return true;
    default: return text::is_alphanumeric(c);
  }
}

}  // namespace

std::vector<std::string> query_terms(std::string_view text) {
  const std::string lower = text::to_lowercase(text);
  std::vector<std::string> terms;
  std::string piece;
  std::size_t piece_chars = 0;
  auto flush = [&] {
    // The length is counted in code points, not bytes, so a lone "ä" is dropped although UTF-8
    // needs two bytes for it.
    if (piece_chars >= 2) terms.push_back(piece);
    piece.clear();
    piece_chars = 0;
  };
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const std::size_t start = pos;
    const char32_t c = text::next_char(lower, pos);
    if (keeps_term_together(c)) {
      piece.append(lower, start, pos - start);
      ++piece_chars;
    } else {
      flush();
    }
  }
  // The last piece has no separator after it; without this call "cargo build" would yield only
  // "cargo".
  flush();
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
  return terms;
}

std::optional<float> lexical_match_score(std::string_view content_lower, const std::vector<std::string>& tags,
                                         MemoryType memory_type, std::string_view query,
                                         const std::vector<std::string>& terms) {
  if (text::trim(query).empty()) return 0.0f;
  float score = content_lower.find(query) != std::string_view::npos ? kPhraseBonus : 0.0f;
  if (terms.empty()) {
    if (score > 0.0f) return score;
    return std::nullopt;
  }
  std::vector<std::string> lower_tags;
  lower_tags.reserve(tags.size());
  for (const auto& t : tags) lower_tags.push_back(text::to_lowercase(t));
  const std::string_view type_name = memory_type_name(memory_type);
  std::size_t matched = 0;
  for (const auto& term : terms) {
    bool hit = false;
    if (content_lower.find(term) != std::string_view::npos) {
      score += kContentWeight;
      hit = true;
    }
    // A term scores once for tags however many contain it, but hits in different fields add up:
    // 0.35 + 0.55 + 0.2 = 1.1.
    if (std::any_of(lower_tags.begin(), lower_tags.end(),
                    [&](const std::string& t) { return t.find(term) != std::string::npos; })) {
      score += kTagWeight;
      hit = true;
    }
    if (type_name.find(term) != std::string_view::npos) {
      score += kTypeWeight;
      hit = true;
    }
    if (hit) ++matched;
  }
  if (!(score > 0.0f)) return std::nullopt;
  // Adds the share of terms hit anywhere: one of two found in the content alone gives 0.35 + 1/2 =
  // 0.85. The early return for empty terms keeps the divisor above zero.
  return score + static_cast<float>(matched) / static_cast<float>(terms.size());
}

}  // namespace nyx::memory
