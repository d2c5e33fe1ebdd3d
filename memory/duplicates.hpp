#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/time/timestamp.hpp"
#include "memory/memory_item.hpp"

namespace nyx::memory {

// The lower-cased words of a text joined by single blanks, when that is at
// least 24 characters long. Texts with one fingerprint differ only in case
// and in characters that are not letters or digits.
std::optional<std::string> memory_content_fingerprint(std::string_view text);

// The distinct terms of a text for the near-duplicate test: ASCII-lower-cased,
// cut at characters other than alphanumerics and - . / _, longer than two
// characters, stop words left out.
std::set<std::string> dedupe_terms(std::string_view text);
bool is_dedupe_stopword(std::string_view term);
// Whether the text holds a word of negation (no, not, never, avoid, without, disable).
bool has_negation_term(std::string_view text);

// What the near-duplicate test compares of one text, computed once.
struct DedupeProfile {
  bool negated = false;
  std::set<std::string> terms;
  static DedupeProfile of(std::string_view text);
};
// Same negation, 5+ terms each, Jaccard similarity >= 0.86 (the type is the caller's test).
bool profiles_are_near_duplicates(const DedupeProfile& a, const DedupeProfile& b);

// Same type, same negation, 5+ dedupe terms each, Jaccard similarity >= 0.86.
bool memory_contents_are_near_duplicates(std::string_view content, MemoryType memory_type,
                                         const MemoryItem& other);
// Same id, same fingerprint, or near-duplicate contents.
bool memories_are_store_duplicates(const MemoryItem& existing, const MemoryItem& incoming);

// Comma-separated lists merged: existing pieces, then new incoming ones,
// trimmed, without blanks or repeats, joined by ",".
std::string merge_metadata_list(std::string_view existing, std::string_view incoming);

// The existing item with the incoming one folded in (content, importance,
// dates, type, counts, tags, metadata) and the merge bookkeeping written.
MemoryItem merge_duplicate_memory_item(MemoryItem existing, MemoryItem incoming, time::Timestamp now);

}  // namespace nyx::memory
