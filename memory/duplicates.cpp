/*
 * Decides whether two memories say the same thing and merges them when they do. The store check
 * tries the id first, then a fingerprint of the normalised content, then the overlap of
 * significant terms, which also needs equal types and equal negation. Profiles hold the negation
 * flag and the terms, so a caller comparing one text with many can compute its profile once. The
 * merge keeps the existing item as its base, takes the stronger or later value of most fields and
 * records the duplicate in the metadata.
 */
#include "memory/duplicates.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "base/text/ascii_case.hpp"
#include "base/text/case_mapping.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "base/time/rfc3339.hpp"

namespace nyx::memory {

namespace {

// Shorter words need no entry, since dedupe_terms already drops terms below three characters.
constexpr std::array<std::string_view, 18> kStopwords = {
    "the",  "and",  "for",  "with",  "from",  "that",  "this",  "when",   "then",
    "than", "into", "must", "after", "would", "could", "about", "before", "should"};
constexpr std::array<std::string_view, 6> kNegations = {"no", "not", "never", "avoid", "without", "disable"};
constexpr std::array<std::string_view, 5> kListKeys = {"tools", "aliases", "supersedes", "conflicts_with",
                                                       "entity_aliases"};
constexpr float kNearDuplicateThreshold = 0.86f;
constexpr std::size_t kMinDedupeTerms = 5;

// Splits `text` (ASCII-lower-cased) into runs of characters that `keep`
// accepts, and hands each run with its length in characters to `take`.
template <class Keep, class Take>
void ascii_lower_runs(std::string_view text, Keep keep, Take take) {
  std::string run;
  std::size_t chars = 0;
  std::size_t pos = 0;
  // Runs after each rejected character and once more at the end, for a run that reaches the end of
  // the text. `run` is reused, so `take` must copy what it wants to keep.
  auto flush = [&] {
    if (!run.empty()) take(run, chars);
    run.clear();
    chars = 0;
  };
  while (pos < text.size()) {
    const char32_t c = text::ascii_lower(text::next_char(text, pos));
    if (keep(c)) {
      text::append_utf8(run, c);
      ++chars;
    } else {
      flush();
    }
  }
  flush();
}

// Orders types for merging: the higher rank wins, and equal ranks leave the existing type alone.
int type_rank(MemoryType t) {
  switch (t) {
    case MemoryType::Episodic: return 1;
    case MemoryType::Working: return 2;
    case MemoryType::Semantic:
    case MemoryType::Procedural: return 3;
  }
  return 0;
}

// The count stored under "duplicate_count": an unsigned 32-bit decimal with
// an optional leading "+"; anything else counts 0.
std::uint32_t parse_count(std::string_view s) {
  // from_chars accepts no plus sign, so it is removed here. Only one goes: "+3" gives 3, "++3"
  // gives 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The end check refuses trailing text such as "3x"; a value above 4294967295 comes back as an
  // error.
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return n;
}

}  // namespace

std::optional<std::string> memory_content_fingerprint(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool in_word = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = text::next_char(text, pos);
    for (char32_t l : text::char_to_lowercase(c)) {
      if (text::is_alphanumeric(l)) {
        // The space is written only when the next word starts, so runs of punctuation give one
        // space and none stands at either end: " Use--Tabs! " becomes "use tabs".
        if (!in_word && !out.empty()) {
          out += ' ';
          ++chars;
        }
        text::append_utf8(out, l);
        ++chars;
        in_word = true;
      } else {
        in_word = false;
      }
    }
  }
  // Short texts get no fingerprint: at least 24 characters are needed, counting the single spaces
  // but not bytes.
  if (chars > 23) return out;
  return std::nullopt;
}

bool is_dedupe_stopword(std::string_view term) {
  return std::find(kStopwords.begin(), kStopwords.end(), term) != kStopwords.end();
}

std::set<std::string> dedupe_terms(std::string_view text) {
  std::set<std::string> terms;
  ascii_lower_runs(
      text,
      [](char32_t c) { return text::is_alphanumeric(c) || c == U'-' || c == U'.' || c == U'/' || c == U'_'; },
      [&](const std::string& run, std::size_t chars) {
        if (chars > 2 && !is_dedupe_stopword(run)) terms.insert(run);
      });
  return terms;
}

// Splits at hyphens, unlike dedupe_terms, so "no-cache" counts as negated.
bool has_negation_term(std::string_view text) {
  bool found = false;
  ascii_lower_runs(
      text, [](char32_t c) { return text::is_alphanumeric(c); },
      [&](const std::string& run, std::size_t) {
        if (std::find(kNegations.begin(), kNegations.end(), run) != kNegations.end()) found = true;
      });
  return found;
}

DedupeProfile DedupeProfile::of(std::string_view text) {
  return {has_negation_term(text), dedupe_terms(text)};
}

bool profiles_are_near_duplicates(const DedupeProfile& a, const DedupeProfile& b) {
  // Needed because one word barely moves the ratio: fourteen shared terms plus a lone "never" give
  // 14/15, about 0.93, which would pass.
  if (a.negated != b.negated) return false;
  if (a.terms.size() < kMinDedupeTerms || b.terms.size() < kMinDedupeTerms) return false;
  const auto& small = a.terms.size() <= b.terms.size() ? a.terms : b.terms;
  const auto& large = a.terms.size() <= b.terms.size() ? b.terms : a.terms;
  std::size_t inter = 0;
  for (const auto& t : small) inter += large.count(t);
  const std::size_t uni = a.terms.size() + b.terms.size() - inter;
  // Shared terms over all distinct terms. Seven terms within eight give 0.875 and pass; six within
  // seven give 0.857 and do not. The size check above keeps the divisor from being zero.
  return static_cast<float>(inter) / static_cast<float>(uni) >= kNearDuplicateThreshold;
}

bool memory_contents_are_near_duplicates(std::string_view content, MemoryType memory_type,
                                         const MemoryItem& other) {
  if (memory_type != other.memory_type) return false;
  return profiles_are_near_duplicates(DedupeProfile::of(content), DedupeProfile::of(other.content));
}

bool memories_are_store_duplicates(const MemoryItem& existing, const MemoryItem& incoming) {
  if (existing.id == incoming.id) return true;
  // Equal fingerprints match even across memory types; the term comparison below does not.
  if (auto fe = memory_content_fingerprint(existing.content)) {
    if (auto fi = memory_content_fingerprint(incoming.content); fi && *fi == *fe) return true;
  }
  return memory_contents_are_near_duplicates(existing.content, existing.memory_type, incoming);
}

// Joins two comma-separated lists in order of first appearance, trimming pieces and dropping empty
// and repeated ones: "a, b" and "b,,c" give "a,b,c". The views point into the arguments, so the
// result is built in a separate string.
std::string merge_metadata_list(std::string_view existing, std::string_view incoming) {
  std::vector<std::string_view> taken;
  auto add_all = [&](std::string_view list) {
    while (true) {
      const auto comma = list.find(',');
      const std::string_view piece = text::trim(list.substr(0, comma));
      if (!piece.empty() && std::find(taken.begin(), taken.end(), piece) == taken.end())
        taken.push_back(piece);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  };
  add_all(existing);
  add_all(incoming);
  std::string out;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i) out += ',';
    out += taken[i];
  }
  return out;
}

MemoryItem merge_duplicate_memory_item(MemoryItem existing, MemoryItem incoming, time::Timestamp now) {
  MemoryItem m = std::move(existing);
  // Must come before the importance is raised below, or the incoming item could never count as
  // more important. A NaN on either side makes both tests false and keeps the existing content.
  if (incoming.importance > m.importance ||
      (incoming.importance == m.importance &&
       text::char_count(incoming.content) > text::char_count(m.content))) {
    m.content = incoming.content;
  }
  if (std::isnan(m.importance)) {
    m.importance = incoming.importance;
  } else if (!std::isnan(incoming.importance)) {
    m.importance = std::max(m.importance, incoming.importance);
  }
  m.timestamp = std::max(m.timestamp, incoming.timestamp);
  if (type_rank(incoming.memory_type) > type_rank(m.memory_type)) m.memory_type = incoming.memory_type;
  m.access_count = std::max(m.access_count, incoming.access_count);
  if (incoming.last_accessed && (!m.last_accessed || *incoming.last_accessed > *m.last_accessed)) {
    m.last_accessed = incoming.last_accessed;
  }
  for (auto& tag : incoming.tags) {
    if (std::find(m.tags.begin(), m.tags.end(), tag) == m.tags.end()) m.tags.push_back(std::move(tag));
  }
  // Existing values win, except that list keys are united. A blank incoming value is ignored.
  for (auto& [key, value] : incoming.metadata) {
    if (text::trim(value).empty()) continue;
    auto it = m.metadata.find(key);
    if (it == m.metadata.end()) {
      m.metadata.emplace(key, value);
    } else if (it->second != value && std::find(kListKeys.begin(), kListKeys.end(), key) != kListKeys.end()) {
      it->second = merge_metadata_list(it->second, value);
    }
  }
  // The loop above may have copied the incoming count when the existing item had none, so "3"
  // there becomes 4. If both had one, the existing count is raised. At the 32-bit maximum it stays
  // put.
  std::uint32_t count = 0;
  if (auto it = m.metadata.find("duplicate_count"); it != m.metadata.end()) count = parse_count(it->second);
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  m.metadata["duplicate_count"] = std::to_string(count);
  m.metadata["last_duplicate_at"] =
      time::format_rfc3339(now, time::UtcSuffix::NumericZero, time::SecondsFormat::AutoSi);
  if (!text::trim(incoming.id).empty()) {
    auto it = m.metadata.find("duplicate_ids");
    if (it != m.metadata.end()) {
      it->second = merge_metadata_list(it->second, incoming.id);
    } else {
      m.metadata.emplace("duplicate_ids", incoming.id);
    }
  }
  // The content may have been replaced above, so this follows that choice.
  m.refresh_content_lower();
  return m;
}

}  // namespace nyx::memory
