// From an extracted record to a stored memory: conversion, the duplicate
// test and the merge into a stored duplicate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/time/rfc3339.hpp"
#include "core/memory_extraction/compact.hpp"
#include "core/memory_extraction/duplicate_merge.hpp"
#include "core/memory_extraction/extracted_memory.hpp"
#include "core/memory_extraction/memory_duplicates.hpp"

namespace nyx::memory_extraction {
namespace {

// Above the 20-character minimum and without sensitive material, so conversion accepts it and the
// tests can vary the other fields.
const std::string kExtractedContent = "The project builds with pnpm workspaces";  // 39 characters

// Converts with a fixed request and session. The request carries a password so that the "prompt"
// metadata shows the masking, and with the default empty `shown` set each relation id of the
// record is dropped.
std::optional<ConvertedMemory> convert_record(ExtractedMemory record,
                                              const std::set<std::string>& shown = {}) {
  return std::move(record).into_memory_item("Remember: pnpm. password=hunter222", "s-1", shown);
}

// The type is padded and capitalised, one relation id is repeated with spaces and another was not
// shown, so a single record covers trimming, case folding and filtering.
TEST(IntoMemoryItemTest, MapsTheRecordOntoATaggedMemory) {
  ExtractedMemory record{
      " Semantic ", kExtractedContent,          std::nullopt, {"llm", "Build Tools", "build-tools", "###"},
      "Workflow",   {"m-1", " m-1 ", "unseen"}, {"m-2"}};
  const auto converted = convert_record(record, {"m-1", "m-2"});
  ASSERT_TRUE(converted);
  const memory::MemoryItem& item = converted->item;
  EXPECT_EQ(item.content, kExtractedContent);
  EXPECT_EQ(item.content_lower, "the project builds with pnpm workspaces");
  EXPECT_EQ(item.memory_type, memory::MemoryType::Semantic);
  // The record gives no importance, so the default applies.
  EXPECT_FLOAT_EQ(item.importance, 0.65f);
  // The order is fixed tags, relation tags, then the record's own. "llm" is already there and is
  // not added twice, "Build Tools" loses its space and capitals, and "###" cleans to nothing and
  // is skipped.
  EXPECT_EQ(item.tags, (std::vector<std::string>{"llm", "extracted", "consolidated", "conflict", "buildtools",
                                                 "build-tools"}));
  EXPECT_EQ(item.metadata,
            (std::map<std::string, std::string>{{"source", "workflow"},
                                                {"session_id", "s-1"},
                                                {"prompt", "Remember: pnpm. [redacted sensitive value]"},
                                                {"supersedes", "m-1"},
                                                {"conflicts_with", "m-2"}}));
  // " m-1 " trims to the id already taken and "unseen" is not among the shown ids, so one of three
  // entries is left.
  EXPECT_EQ(converted->supersedes, (std::vector<std::string>{"m-1"}));
  EXPECT_EQ(converted->conflicts_with, (std::vector<std::string>{"m-2"}));

  // Nothing shown: no relations, and their tags and metadata stay away.
  const auto alone = convert_record(record);
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->supersedes.empty());
  EXPECT_EQ(alone->item.tags, (std::vector<std::string>{"llm", "extracted", "buildtools", "build-tools"}));
  EXPECT_FALSE(alone->item.metadata.contains("supersedes"));
}

// Each row pairs a written type, source and importance with what is stored. Unknown types become
// episodic and unknown sources "llm_extractor"; case and outer spaces do not matter, as "
// Project_Fact" shows.
TEST(IntoMemoryItemTest, TypeSourceImportanceAndTagRules) {
  struct Case {
    std::string type;
    std::optional<std::string> source;
    std::optional<float> importance;
    memory::MemoryType expected_type;
    std::string expected_source;
    float expected_importance;
  };
  // Importance is held between 0.1 and 1: 0.02 and -3 rise to 0.1, 7 falls to 1, and 0.4 stays as
  // written.
  const Case cases[] = {
      {"fact", "user", 0.02f, memory::MemoryType::Episodic, "llm_extractor", 0.1f},
      {"WORKING", std::nullopt, 7.0f, memory::MemoryType::Working, "llm_extractor", 1.0f},
      {"procedural", " Project_Fact", 0.4f, memory::MemoryType::Procedural, "project_fact", 0.4f},
      {"", "decision", -3.0f, memory::MemoryType::Episodic, "decision", 0.1f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto converted = convert_record({c.type, kExtractedContent, c.importance, {}, c.source, {}, {}});
    ASSERT_TRUE(converted);
    EXPECT_EQ(converted->item.memory_type, c.expected_type);
    EXPECT_EQ(converted->item.metadata.at("source"), c.expected_source);
    EXPECT_FLOAT_EQ(converted->item.importance, c.expected_importance);
  }
  // Ten valid and distinct tags are offered and the first eight are taken. With "llm" and
  // "extracted" in front, the item ends up with ten.
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("t" + std::to_string(i));
  const auto tagged = convert_record({"", kExtractedContent, std::nullopt, ten, std::nullopt, {}, {}});
  EXPECT_EQ(tagged->item.tags.size(), 2u + 8u);
}

// The capturing sink tells the two refusals apart: content that is too short is dropped silently,
// while sensitive content leaves one warning.
TEST(IntoMemoryItemTest, RefusesShortAndSensitiveContent) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  // The padding does not help: trimming leaves 19 characters, one below the minimum. The next line
  // has exactly 20 and passes.
  EXPECT_FALSE(convert_record({"", "  " + std::string(19, 'x') + "  ", {}, {}, {}, {}, {}}));
  EXPECT_TRUE(convert_record({"", std::string(20, 'x'), {}, {}, {}, {}, {}}));
  EXPECT_TRUE(sink->events().empty());

  // Long content is cut rather than refused. The 16 characters of the marker come on top of the
  // 1200, so 1216 are stored.
  const auto long_one = convert_record({"", std::string(5000, 'y'), {}, {}, {}, {}, {}});
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->item.content, std::string(1200, 'y') + std::string(kTruncationMarker));

  // The tag and the shown relation id "m" are valid, yet the content alone decides and no memory
  // results.
  EXPECT_FALSE(
      convert_record({"", "The deploy token is ghp_abcdefghijklmnop1234", {}, {"x"}, {}, {"m"}, {}}, {"m"}));
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].message,
            "Skipping extracted memory because it appears to contain sensitive material");
  // The event has no fields, so the refused text does not reach the log by that way.
  EXPECT_TRUE(sink->events()[0].fields.empty());
}

// Two texts are duplicates when their normalized forms are equal, or when the tokens they share
// make up a large enough part of all distinct tokens. The rows mark where that share and the token
// count start to suffice.
TEST(MemoryDuplicatesTest, NormalizedEqualityOrTokenJaccard) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool duplicates;
  };
  // 5 of 6 is about 0.83 and fails, 6 of 7 is about 0.86 and passes, so the limit lies between
  // them. Three tokens a side are too few even when the sets are equal, while four are enough.
  // Blank texts are not duplicates although they normalize alike.
  const Case cases[] = {
      {"case and spacing only", "Use  PNPM\tfor installs", "use pnpm for installs", true},
      {"empty side", "   ", "   ", false},
      {"5 of 6 tokens shared", "alpha beta gamma delta epsilon", "alpha beta gamma delta epsilon zeta",
       false},
      {"6 of 7 tokens shared", "alpha beta gamma delta epsilon zeta",
       "alpha beta gamma delta epsilon zeta eta", true},
      {"three tokens each", "alpha beta gamma", "gamma beta alpha", false},
      {"short words and stopwords are no tokens", "alpha beta gamma delta the memory should of it",
       "alpha beta gamma delta", true},
      {"dots, slashes and underscores stay in tokens", "edit src/app.ts via run_tests v1.2",
       "edit src/app.ts via run_tests v1.3", false},
      {"unicode letters make tokens", "r\xc3\xa9sum\xc3\xa9 caf\xc3\xa9 na\xc3\xafve \xc3\xa9t\xc3\xa9 plus",
       "plus \xc3\xa9t\xc3\xa9 na\xc3\xafve caf\xc3\xa9 r\xc3\xa9sum\xc3\xa9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(memory_contents_are_duplicates(c.a, c.b), c.duplicates);
  }
  // The stopword lookup is case-sensitive, so words have to be lowercased before they are looked
  // up.
  EXPECT_TRUE(is_memory_stopword("memory"));
  EXPECT_FALSE(is_memory_stopword("Memory"));
  // Normalizing lowercases, trims the ends and turns each run of whitespace into one space. The
  // bytes e2 80 83 are U+2003, an em space, so Unicode spaces count as whitespace too.
  EXPECT_EQ(normalize_memory_content(" Use\xe2\x80\x83PNPM \n now "), "use pnpm now");
}

// Replaces the id set by create() with a chosen one, so that expectations can name it.
memory::MemoryItem stored_item(std::string id, std::string content) {
  auto item = memory::MemoryItem::create(std::move(content));
  item.id = std::move(id);
  return item;
}

// Three recalled memories have the same content as the item. Those that the item supersedes or
// conflicts with are passed over, because merging into them would undo that relation.
TEST(MemoryDuplicatesTest, TheTargetIsTheFirstDuplicateNotNamedByTheItem) {
  const auto item = stored_item("new", kExtractedContent);
  const std::vector<memory::MemoryItem> recalled = {
      stored_item("other", "Something else entirely here"), stored_item("replaced", kExtractedContent),
      stored_item("same", kExtractedContent), stored_item("later", kExtractedContent)};
  // "other" is no duplicate and "replaced" is superseded, which makes "same" the first candidate.
  EXPECT_EQ(duplicate_target(recalled, {"replaced"}, {}, item)->id, "same");
  // The second id list, the conflicts, excludes in the same way and moves the choice on to
  // "later".
  EXPECT_EQ(duplicate_target(recalled, {}, {"replaced", "same"}, item)->id, "later");
  // With all three duplicates named, only the unrelated memory is left, and the result is empty.
  EXPECT_FALSE(duplicate_target(recalled, {"replaced", "same", "later"}, {}, item));
}

// The two items differ in nearly every field, so each expectation shows which side won. Id,
// timestamp and access record come from the stored item, content and type from the new one.
TEST(DuplicateMergeTest, FoldsTheNewItemIntoTheStoredOne) {
  auto existing = stored_item("old", "Old wording");
  existing.timestamp = time::parse_rfc3339("2025-01-02T03:04:05Z");
  existing.access_count = 4;
  existing.last_accessed = time::parse_rfc3339("2025-02-02T00:00:00Z");
  existing.importance = 0.9f;
  existing.tags = {"a", "llm", "b"};
  existing.metadata = {
      {"source", "workflow"}, {"keep", "1"}, {"duplicate_count", "7"}, {"duplicate_ids", "a, b"}};
  auto incoming = stored_item("c", "New Wording");
  incoming.memory_type = memory::MemoryType::Procedural;
  incoming.importance = 0.5f;
  incoming.tags = {"llm", "extracted"};
  incoming.metadata = {{"source", "decision"}};

  // The milliseconds are there to show that a fraction is written out when the time has one.
  const auto now = time::parse_rfc3339("2026-03-04T05:06:07.250Z");
  const memory::MemoryItem merged = merge_duplicate_memory(existing, incoming, now);
  EXPECT_EQ(merged.id, "old");
  EXPECT_EQ(merged.timestamp, existing.timestamp);
  EXPECT_EQ(merged.access_count, 4u);
  EXPECT_EQ(merged.last_accessed, existing.last_accessed);
  EXPECT_EQ(merged.content, "New Wording");
  EXPECT_EQ(merged.content_lower, "new wording");
  EXPECT_EQ(merged.memory_type, memory::MemoryType::Procedural);
  // The higher importance wins, here the stored 0.9 over the new 0.5.
  EXPECT_FLOAT_EQ(merged.importance, 0.9f);
  // The new item's tags lead and the stored ones follow in their order; "llm", present in both,
  // appears once.
  EXPECT_EQ(merged.tags, (std::vector<std::string>{"llm", "extracted", "a", "b"}));
  // The new "source" wins, "keep" survives from the stored item, the count goes from 7 to 8, and
  // the id is appended with a bare comma while the spacing of the old list stays.
  EXPECT_EQ(merged.metadata,
            (std::map<std::string, std::string>{{"source", "decision"},
                                                {"keep", "1"},
                                                {"duplicate_count", "8"},
                                                {"duplicate_ids", "a, b,c"},
                                                {"last_duplicate_at", "2026-03-04T05:06:07.250+00:00"}}));
}

// Covers stored counts and id lists that are absent, oddly written or at the edge of the range.
TEST(DuplicateMergeTest, CountAndIdBookkeeping) {
  struct Case {
    std::optional<std::string> count;
    std::optional<std::string> ids;
    std::string incoming_id;
    std::string expected_count;
    std::optional<std::string> expected_ids;
  };
  // "+2" parses and gives 3, while "seven" starts again at 1. 4294967295 is the largest 32-bit
  // count and still goes up by one; the result, 4294967296, is then out of range and restarts at
  // 1. " a , c " already lists "c" and stays untouched, and a blank incoming id adds nothing.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "c", "1", "c"},
      {"+2", " a , c ", "c", "3", " a , c "},
      {"seven", "", "c", "1", "c"},
      {"4294967295", "a", "  ", "4294967296", "a"},
      {"4294967296", std::nullopt, "", "1", std::nullopt},
  };
  const auto now = time::parse_rfc3339("2026-03-04T05:06:07Z");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count.value_or("(none)"));
    auto existing = stored_item("old", "x");
    if (c.count) existing.metadata["duplicate_count"] = *c.count;
    if (c.ids) existing.metadata["duplicate_ids"] = *c.ids;
    const auto merged = merge_duplicate_memory(existing, stored_item(c.incoming_id, "y"), now);
    EXPECT_EQ(merged.metadata.at("duplicate_count"), c.expected_count);
    // A time of whole seconds is written without a fraction.
    EXPECT_EQ(merged.metadata.at("last_duplicate_at"), "2026-03-04T05:06:07+00:00");
    const auto ids = merged.metadata.find("duplicate_ids");
    // A missing key becomes nullopt, so the last row can tell that no list was created from a list
    // that is empty.
    EXPECT_EQ(ids == merged.metadata.end() ? std::nullopt : std::optional<std::string>(ids->second),
              c.expected_ids);
  }
}

}  // namespace
}  // namespace nyx::memory_extraction
