/*
 * Scores skills against a search query by adding weights for substring hits in lower-cased text.
 * The query is lower-cased and cut into terms once, at construction, and scoring then only reads
 * it. Scoring a Skill builds a temporary SkillSearchText and hands it to the other overload, so a
 * caller with many queries saves work by keeping that form.
 */
#include "core/skills/skill_search.hpp"

#include "base/text/case_mapping.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/contains_bytes.hpp"
#include "base/text/trim.hpp"
#include "base/text/words.hpp"
#include "core/skills/skill.hpp"

namespace nyx::skills {
namespace {

bool not_query_alphanumeric(char32_t c) { return !text::is_alphanumeric(c); }

// Whether `needle` occurs in `haystack` (an empty one always does). Search
// spends most of its time here, in skill bodies that do not hold the term,
// where std::string::find would stop at every byte equal to its first.
bool query_contains(const std::string& haystack, std::string_view needle) {
  return text::contains_bytes(haystack, needle);
}

}  // namespace

SkillQuery::SkillQuery(std::string_view query) : query_(text::to_lowercase(query)) {
  // A query such as "?!" is not blank but yields no terms, so it can score only through the name
  // and tag checks.
  blank_ = text::trim(query_).empty();
  for (std::string_view piece : text::split_white_space(query_)) {
    std::string_view term = text::trim_matches(piece, not_query_alphanumeric);
    // Trimming precedes the size test, so "c#" becomes "c" and is dropped. Repeated words stay and
    // count again.
    if (term.size() >= 2) terms_.emplace_back(term);
  }
}

SkillSearchText::SkillSearchText(const Skill& skill)
    : name(text::to_lowercase(skill.name)),
      description(text::to_lowercase(skill.description)),
      content(text::to_lowercase(skill.content)) {
  tags.reserve(skill.tags.size());
  for (const auto& tag : skill.tags) tags.push_back(text::to_lowercase(tag));
}

std::uint64_t SkillQuery::score(const Skill& skill) const {
  if (blank_) return 1;
  return score(SkillSearchText(skill));
}

std::uint64_t SkillQuery::score(const SkillSearchText& skill) const {
  if (blank_) return 1;
  std::uint64_t score = 0;
  const std::string& name = skill.name;
  const std::string& description = skill.description;
  const std::string& content = skill.content;
  const std::vector<std::string>& tags = skill.tags;

  // The query is the haystack here: "deploy app" holds the name "deploy" for 100, and its term
  // "deploy" adds 20 below.
  if (query_contains(query_, name)) score += 100;
  for (const auto& tag : tags) {
    if (query_contains(query_, tag)) {
      score += 80;
      break;
    }
  }
  for (const auto& term : terms_) {
    if (query_contains(name, term)) score += 20;
    for (const auto& tag : tags) {
      if (query_contains(tag, term)) {
        score += 15;
        break;
      }
    }
    if (query_contains(description, term)) score += 8;
    if (query_contains(content, term)) score += 2;
  }
  return score;
}

}  // namespace nyx::skills
