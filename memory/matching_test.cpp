// Lexical matching, duplicate detection and merging, prune protection.
#include <gtest/gtest.h>

#include "base/time/rfc3339.hpp"
#include "memory/duplicates.hpp"
#include "memory/lexical_match.hpp"
#include "memory/prune_protection.hpp"

namespace nyx::memory {
namespace {

using Strings = std::vector<std::string>;

TEST(QueryTerms, CutsSortsAndDeduplicates) {
  // The comma and the exclamation mark cut, while the slash and the dots stay inside their terms.
  // "Fix" and "FIX" become equal once lowered and collapse into one.
  EXPECT_EQ(query_terms("Fix src/main.rs v1.2.3, then FIX it!"),
            (Strings{"fix", "it", "src/main.rs", "then", "v1.2.3"}));
  // Every piece is a single character, below the minimum of two.
  EXPECT_EQ(query_terms("a b c"), Strings{});
  // "äb" sorts last because strings compare by byte, and its first UTF-8 byte lies above all ASCII
  // letters.
  EXPECT_EQ(query_terms("user@host C:\\x ÄB"), (Strings{"c:\\x", "user@host", "äb"}));
}

TEST(LexicalMatch, Scores) {
  const Strings no_tags;
  // Takes the terms from the same query, so the two arguments agree. Queries below are written in
  // lower case because the scorer does not lower them.
  auto score = [&](std::string_view content, const Strings& tags, MemoryType type, std::string_view query) {
    return lexical_match_score(content, tags, type, query, query_terms(query));
  };
  // Blank query: every row with 0.
  EXPECT_EQ(score("anything", no_tags, MemoryType::Episodic, "  "), 0.0f);
  // No terms: only the whole query in the content.
  EXPECT_EQ(score("a b c", no_tags, MemoryType::Episodic, "a b"), 1.25f);
  // "a" and "b" are too short to be terms, so once the phrase is missing nothing else can match.
  // EXPECT_FALSE checks for an absent result; a score of 0 would fail it.
  EXPECT_FALSE(score("a c", no_tags, MemoryType::Episodic, "a b"));
  // One tag hit out of two terms: 0.55 + 1/2; tags are lower-cased.
  EXPECT_FLOAT_EQ(*score("nothing", Strings{"Cargo"}, MemoryType::Episodic, "cargo build"), 0.55f + 0.5f);
  // Phrase and every term in the content: 1.25 + 0.35 n + 1.
  EXPECT_FLOAT_EQ(*score("run cargo build now", no_tags, MemoryType::Episodic, "cargo build"),
                  1.25f + 0.7f + 1.0f);
  // The type name: work hits working.
  EXPECT_FLOAT_EQ(*score("x", no_tags, MemoryType::Working, "work"), 0.2f + 1.0f);
  EXPECT_FALSE(score("x", no_tags, MemoryType::Semantic, "work"));
  // Blanks around the query take part in the phrase test.
  EXPECT_FLOAT_EQ(*score("say hello there", no_tags, MemoryType::Episodic, " hello "), 1.25f + 0.35f + 1.0f);
  // The phrase needs a blank before "hello", which this content lacks. The term is cut without its
  // blanks, so it still hits.
  EXPECT_FLOAT_EQ(*score("hello there", no_tags, MemoryType::Episodic, " hello "), 0.35f + 1.0f);
}

TEST(Duplicates, FingerprintTermsAndNegation) {
  EXPECT_EQ(memory_content_fingerprint("Always RUN the tests, first!"), "always run the tests first");
  EXPECT_FALSE(memory_content_fingerprint("run the tests first"));  // 19 characters
  // The terms differ from those of query_terms, which would keep "build:" and "c:/x" whole. Here
  // the colon is gone from "build", and C:/x leaves no term at all.
  EXPECT_EQ(dedupe_terms("The build: uses C:/x and cargo.toml with A-B"),
            (std::set<std::string>{"a-b", "build", "cargo.toml", "uses"}));
  EXPECT_TRUE(has_negation_term("Never push"));
  // Neither a contraction nor "cannot" counts as a negation; widening the set of negation terms
  // makes these two checks fail.
  EXPECT_FALSE(has_negation_term("don't push"));
  EXPECT_FALSE(has_negation_term("cannot push"));
  EXPECT_TRUE(is_dedupe_stopword("should"));
}

// Texts of n distinct words with `shared` words in common.
std::pair<std::string, std::string> overlapping(std::size_t n, std::size_t shared) {
  // Words that are not shared get the number 100 + i in the second text, so they cannot collide
  // with the first text while n is at most 100. Each text starts with a blank, which lets a caller
  // put a word directly in front.
  std::string a, b;
  for (std::size_t i = 0; i < n; ++i) {
    a += " word" + std::to_string(i);
    b += " word" + std::to_string(i < shared ? i : 100 + i);
  }
  return {a, b};
}

TEST(Duplicates, NearDuplicateBoundaries) {
  // Both texts have `terms` words, so their union is 2 * terms - shared: 26 - 12 = 14 and 28 - 13
  // = 15. The four-word pair is identical and still refused, which shows that the number of terms
  // is tested apart from the ratio.
  struct Case {
    std::size_t terms, shared;
    bool near;
  };
  // 12/14 ~ 0.857 no; 13/15 ~ 0.867 yes; 4 terms never.
  for (auto c : {Case{13, 12, false}, Case{14, 13, true}, Case{4, 4, false}}) {
    auto [a, b] = overlapping(c.terms, c.shared);
    auto other = MemoryItem::create(b);
    EXPECT_EQ(memory_contents_are_near_duplicates(a, MemoryType::Episodic, other), c.near) << c.terms;
  }
  {
    // |X| = 46, |Y| = 47, I = 43: U = 50.
    std::string a, b;
    // The union is 43 + 3 + 4 = 50 words, so the ratio is exactly 0.86 and must still count as
    // near. A comparison that excludes the limit or rounds it upwards would fail here.
    for (int i = 0; i < 43; ++i) a += " shared" + std::to_string(i), b += " shared" + std::to_string(i);
    for (int i = 0; i < 3; ++i) a += " onlya" + std::to_string(i);
    for (int i = 0; i < 4; ++i) b += " onlyb" + std::to_string(i);
    EXPECT_TRUE(memory_contents_are_near_duplicates(a, MemoryType::Episodic, MemoryItem::create(b)));
  }
  auto [a, b] = overlapping(14, 14);
  // The texts are identical, so the differing memory type alone must rule out the match.
  EXPECT_FALSE(memory_contents_are_near_duplicates(a, MemoryType::Semantic, MemoryItem::create(b)));
  // At least 14 of 16 words are shared, 0.875, more than the 13/15 accepted above. The refusal
  // therefore comes from the negation that only one text holds.
  EXPECT_FALSE(memory_contents_are_near_duplicates("always" + a, MemoryType::Episodic,
                                                   MemoryItem::create("never" + b)));
}

TEST(Duplicates, MergeRules) {
  // The half second is there to check the fraction in last_duplicate_at below.
  const auto now = time::parse_rfc3339("2025-03-01T12:00:00.5Z");
  auto e = MemoryItem::create("short", time::parse_rfc3339("2025-01-01T00:00:00Z"))
               .with_importance(0.6f)
               .with_tag("a");
  e.metadata = {{"tools", "grep, ls"}, {"prompt", "old"}, {"duplicate_count", "41"}};
  e.access_count = 2;
  auto n = MemoryItem::create("incoming text", time::parse_rfc3339("2025-02-01T00:00:00Z"))
               .with_importance(0.9f)
               .with_tag("b")
               .with_tag("a");
  n.memory_type = MemoryType::Semantic;
  n.metadata = {{"tools", "ls,bash"}, {"prompt", "new"}, {"extra", "x"}, {"blank", "  "}};
  n.last_accessed = now;
  const std::string e_id = e.id, n_id = n.id;

  auto m = merge_duplicate_memory_item(e, n, now);
  // The incoming item is the more important one, 0.9 against 0.6, so its content is taken, yet the
  // merged item keeps the existing id. The incoming id survives only in duplicate_ids.
  EXPECT_EQ(m.id, e_id);
  EXPECT_EQ(m.content, "incoming text");
  EXPECT_EQ(m.content_lower, "incoming text");
  EXPECT_EQ(m.importance, 0.9f);
  EXPECT_EQ(m.timestamp, n.timestamp);
  EXPECT_EQ(m.memory_type, MemoryType::Semantic);
  EXPECT_EQ(m.access_count, 2u);
  EXPECT_EQ(m.last_accessed, now);
  EXPECT_EQ(m.tags, (Strings{"a", "b"}));
  // The "tools" lists are united in order of first appearance, without the blanks. For "prompt"
  // the existing value stays, a key found only in the incoming item is carried over, and a blank
  // value is dropped.
  EXPECT_EQ(m.metadata.at("tools"), "grep,ls,bash");
  EXPECT_EQ(m.metadata.at("prompt"), "old");
  EXPECT_EQ(m.metadata.at("extra"), "x");
  EXPECT_FALSE(m.metadata.contains("blank"));
  EXPECT_EQ(m.metadata.at("duplicate_count"), "42");
  EXPECT_EQ(m.metadata.at("last_duplicate_at"), "2025-03-01T12:00:00.500+00:00");
  EXPECT_EQ(m.metadata.at("duplicate_ids"), n_id);

  // Equal importance: the longer content wins, a tie keeps the existing one.
  struct Case {
    const char* existing;
    const char* incoming;
    const char* count;
    const char* content;
    const char* merged_count;
  };
  // "+7" parses and becomes 8. "x" is no number and 4294967296 is one more than 32 unsigned bits
  // hold, so both counts start again at 1. "äöü" has three characters but six bytes: "abcd" wins
  // only because length is measured in characters.
  for (auto c : {Case{"abc", "abcd", "+7", "abcd", "8"}, Case{"abcd", "wxyz", "x", "abcd", "1"},
                 Case{"äöü", "abcd", "4294967296", "abcd", "1"}}) {
    auto ex = MemoryItem::create(c.existing).with_metadata("duplicate_count", c.count);
    auto merged = merge_duplicate_memory_item(ex, MemoryItem::create(c.incoming), now);
    EXPECT_EQ(merged.content, c.content);
    EXPECT_EQ(merged.metadata.at("duplicate_count"), c.merged_count);
  }
  // Items are trimmed, empty ones dropped, and the first appearance sets the order.
  EXPECT_EQ(merge_metadata_list(" a, ,b,a", "b, c ,"), "a,b,c");
}

TEST(PruneProtection, Rules) {
  auto plain = MemoryItem::create("x");
  EXPECT_FALSE(memory_is_prune_protected(plain));
  struct Case {
    const char* name;
    MemoryItem item;
    bool protects;
  };
  // Each case changes one field of a copy of `plain`, which is itself unprotected, so a failure
  // points to a single rule.
  auto with = [&](auto change) {
    MemoryItem m = plain;
    change(m);
    return m;
  };
  // The access limit lies between 2 and 3. Tags are compared with their case, whereas flag values
  // in the metadata are trimmed and match in either case. A blank "supersedes" counts as not set.
  const Case cases[] = {
      {"accessed 3 times", with([](MemoryItem& m) { m.access_count = 3; }), true},
      {"accessed twice", with([](MemoryItem& m) { m.access_count = 2; }), false},
      {"tag pinned", with([](MemoryItem& m) { m.tags = {"pinned"}; }), true},
      {"tag Pinned", with([](MemoryItem& m) { m.tags = {"Pinned"}; }), false},
      {"keep YES", with([](MemoryItem& m) { m.metadata["keep"] = " YES "; }), true},
      {"protected true", with([](MemoryItem& m) { m.metadata["protected"] = "true"; }), true},
      {"keep no", with([](MemoryItem& m) { m.metadata["keep"] = "no"; }), false},
      {"keep 0", with([](MemoryItem& m) { m.metadata["keep"] = "0"; }), false},
      {"supersedes", with([](MemoryItem& m) { m.metadata["supersedes"] = "a"; }), true},
      {"blank supersedes", with([](MemoryItem& m) { m.metadata["supersedes"] = "  "; }), false},
      {"conflicts_with", with([](MemoryItem& m) { m.metadata["conflicts_with"] = "b"; }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_is_prune_protected(c.item), c.protects) << c.name;
}

}  // namespace
}  // namespace nyx::memory
