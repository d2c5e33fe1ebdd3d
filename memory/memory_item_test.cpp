/*
 * Pins down how memory items and index rows are built, scored, written as JSON and read back.
 * Tests that depend on dates use fixed instants instead of the current time, so expected scores
 * and texts can be constants. Writing is compared with whole JSON strings; reading is checked
 * through accepted variants and through the start of the error text for refused input.
 */
#include "memory/memory_item.hpp"

#include <gtest/gtest.h>

#include "base/time/rfc3339.hpp"
#include "testing/json_record.hpp"

namespace nyx::memory {
namespace {

using nyx::testing::read_error;
using nyx::testing::record_text;

const time::Timestamp kNow = time::parse_rfc3339("2025-03-01T12:00:00Z");

TEST(MemoryItem, CreateGivesDefaultsAndUnicodeLowerCase) {
  auto item = MemoryItem::create("Hello World ÄÖÜ", kNow);
  EXPECT_EQ(item.content_lower, "hello world äöü");
  EXPECT_EQ(item.importance, 0.5f);
  EXPECT_EQ(item.memory_type, MemoryType::Episodic);
  EXPECT_TRUE(item.tags.empty());
  EXPECT_TRUE(item.metadata.empty());
  EXPECT_EQ(item.access_count, 0u);
  EXPECT_FALSE(item.last_accessed);
  EXPECT_EQ(item.timestamp, kNow);
  ASSERT_EQ(item.id.size(), 36u);
  // A UUID's text is 36 characters, with hyphens closing groups of 8, 4, 4 and 4 hex digits. The
  // character at 14 opens the third group and holds the version, 4 for a random UUID.
  for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(item.id[pos], '-');
  EXPECT_EQ(item.id[14], '4');
}

TEST(MemoryItem, Builders) {
  EXPECT_EQ(MemoryItem::create("x").with_importance(1.7f).importance, 1.0f);
  EXPECT_EQ(MemoryItem::create("x").with_importance(-0.2f).importance, 0.0f);
  EXPECT_EQ(MemoryItem::create("x").with_importance(0.65f).importance, 0.65f);
  // Tags are a list, so a repeated tag stays twice; metadata is a map, where the later value for a
  // key replaces the earlier one.
  auto tagged = MemoryItem::create("x").with_tag("x").with_tag("x");
  EXPECT_EQ(tagged.tags, (std::vector<std::string>{"x", "x"}));
  auto meta = MemoryItem::create("x").with_metadata("k", "a").with_metadata("k", "b");
  EXPECT_EQ(meta.metadata, (std::map<std::string, std::string>{{"k", "b"}}));
}

TEST(MemoryItem, RelevanceDecaysOverThirtyDays) {
  auto item = MemoryItem::create("x", kNow);
  // At age zero the recency is 1, so the score is 0.7 x 0.5 + 0.3 = 0.65.
  EXPECT_NEAR(item.relevance_score(kNow), 0.65f, 1e-6);
  // After 30 days the recency is 1/e, about 0.368: 0.35 + 0.3 x 0.368 = 0.4604.
  EXPECT_NEAR(item.relevance_score(time::Timestamp{kNow.seconds + 30 * 86400, 0}), 0.4604f, 1e-4);
  // Here `now` lies 30 days before the timestamp, so the recency grows to e, about 2.718, and the
  // score passes 1: 0.35 + 0.8155 = 1.1655.
  EXPECT_NEAR(item.relevance_score(time::Timestamp{kNow.seconds - 30 * 86400, 0}), 1.1655f, 1e-4);
  EXPECT_NEAR(std::move(item).with_importance(1.0f).relevance_score(kNow), 1.0f, 1e-6);
  // Ages are whole seconds truncated toward zero, and far dates do not overflow.
  EXPECT_EQ(whole_seconds_between({10, 900'000'000}, {12, 100'000'000}), 1);
  // The exact gap is -1.2 seconds; rounding down would give -2.
  EXPECT_EQ(whole_seconds_between({12, 100'000'000}, {10, 900'000'000}), -1);
  // The gap between the extremes does not fit in 64 bits. With the age saturated the recency all
  // but vanishes, leaving the importance part, 0.7 x 0.5 = 0.35, as the lower bound.
  EXPECT_GE(relevance_at(0.5f, {INT64_MIN, 0}, {INT64_MAX, 0}), 0.35f);
}

TEST(MemoryItem, FileFormText) {
  auto item =
      MemoryItem::create("Use rg", time::parse_rfc3339("2025-03-01T12:00:00.250Z")).with_tag("search");
  // `create` gives a random id, which would make the expected text unpredictable.
  item.id = "m1";
  EXPECT_EQ(
      record_text(item),
      R"({"id":"m1","content":"Use rg","timestamp":"2025-03-01T12:00:00.250Z","importance":0.5,)"
      R"("tags":["search"],"memory_type":"episodic","metadata":{},"access_count":0,"last_accessed":null})");
  // 0.65 has no exact float, so the two forms differ: the shortest text that reads back as the
  // same float, against the digits of the widened double.
  item.importance = 0.65f;
  item.last_accessed = kNow;
  item.metadata["k"] = "v";
  EXPECT_EQ(record_text(item),
            R"({"id":"m1","content":"Use rg","timestamp":"2025-03-01T12:00:00.250Z","importance":0.65,)"
            R"("tags":["search"],"memory_type":"episodic","metadata":{"k":"v"},"access_count":0,)"
            R"("last_accessed":"2025-03-01T12:00:00Z"})");
  EXPECT_EQ(json::to_string(item.to_host_json()),
            R"({"access_count":0,"content":"Use rg","id":"m1","importance":0.6499999761581421,)"
            R"("last_accessed":"2025-03-01T12:00:00Z","memory_type":"episodic","metadata":{"k":"v"},)"
            R"("tags":["search"],"timestamp":"2025-03-01T12:00:00.250Z"})");
  EXPECT_EQ(json::from_text<MemoryItem>(record_text(item)).content, "Use rg");
}

TEST(MemoryItem, Reading) {
  // Left without braces so that cases can append further fields. 13:00 at +01:00 is the same
  // instant as `kNow`, and the importance is an integer on purpose.
  const std::string base = R"("id":"a","content":"C","timestamp":"2025-03-01T13:00:00+01:00","importance":1,)"
                           R"("tags":[],"memory_type":"working","metadata":{},"access_count":4)";
  auto item = json::from_text<MemoryItem>("{" + base + "}");
  EXPECT_EQ(item.timestamp, kNow);
  EXPECT_EQ(item.importance, 1.0f);
  EXPECT_EQ(item.memory_type, MemoryType::Working);
  EXPECT_FALSE(item.last_accessed);
  EXPECT_TRUE(item.content_lower.empty());
  EXPECT_FALSE(json::from_text<MemoryItem>("{" + base + R"(,"last_accessed":null,"content_lower":"zz"})")
                   .last_accessed);
  // The array form takes values by position; the type is given here as an object with a null
  // value.
  EXPECT_EQ(
      json::from_text<MemoryItem>(R"(["a","C","2025-03-01T12:00:00Z",0.5,[],{"semantic":null},{},0,null])")
          .memory_type,
      MemoryType::Semantic);

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"id":"a","content":"C","timestamp":"2025-03-01T12:00:00Z","importance":1,"tags":[],)"
       R"("memory_type":"working","access_count":4})",
       "missing field `metadata`"},
      {"{" + base + R"(,"id":"b"})", "duplicate field `id` at line 1 column"},
      {R"({"id":"a","content":"C","timestamp":"2025-03-01T12:00:00Z","importance":1,"tags":[],)"
       R"("memory_type":"Episodic","metadata":{},"access_count":4})",
       "unknown variant `Episodic`, expected one of `episodic`, `semantic`, `procedural`, `working`"},
      {R"(["a","C","2025-03-01T12:00:00Z",0.5,[],"episodic",{},0])",
       "invalid length 8, expected struct MemoryItem with 9 elements"},
      {R"({"id":"a","content":"C","timestamp":"yesterday","importance":1,"tags":[],)"
       R"("memory_type":"working","metadata":{},"access_count":4})",
       "invalid value: string \"yesterday\", expected an RFC 3339 date-time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Only the start is compared, since the duplicate-field message goes on with a column number
    // that its case leaves out.
    EXPECT_TRUE(read_error<MemoryItem>(c.text).starts_with(c.error)) << read_error<MemoryItem>(c.text);
  }
}

TEST(IndexEntry, FormAndRefusals) {
  auto item = MemoryItem::create("Ünïcode Text", kNow).with_tag("t");
  item.id = "r1";
  // A wrong value on purpose: the row must take its text from `content`, not from this field.
  item.content_lower = "stale";
  auto row = IndexEntry::from_item(item);
  EXPECT_EQ(row.content_lower, "ünïcode text");
  EXPECT_EQ(record_text(row), R"({"id":"r1","content_lower":"ünïcode text","tags":["t"],"importance":0.5,)"
                              R"("timestamp":"2025-03-01T12:00:00Z","memory_type":"episodic"})");
  const std::string good = record_text(row);
  const std::string bad = R"({"id":"r2","tags":[],"importance":0.5,"timestamp":"2025-03-01T12:00:00Z",)"
                          R"("memory_type":"episodic"})";
  // One bad row fails the whole list, even after a good one.
  EXPECT_EQ(read_error<std::vector<IndexEntry>>("[" + good + "," + bad + "]"),
            "missing field `content_lower`");
  EXPECT_EQ(json::from_text<std::vector<IndexEntry>>("[" + good + "]").at(0), row);
}

}  // namespace
}  // namespace nyx::memory
