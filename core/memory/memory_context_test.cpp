/*
 * Checks the conversion of memories to context items against a fixed current time, so that the
 * age-dependent scores are repeatable. One test covers order, position shares and metadata for a
 * list of five; the other covers relation parsing and the token estimate at its boundaries.
 */
#include "core/memory/memory_context.hpp"

#include <gtest/gtest.h>

#include "base/time/rfc3339.hpp"

namespace nyx::memory {
namespace {

const time::Timestamp kNow = time::parse_rfc3339("2025-03-01T12:00:00Z");

TEST(MemoryContext, PositionalSharesOrderAndMetadata) {
  EXPECT_TRUE(memory_items_to_context_result("memory", {}, kNow).items.empty());
  std::vector<MemoryItem> items;
  for (int i = 0; i < 5; ++i) {
    // Zero relevance score would need an impossible age; importance 0 and a
    // far past give a score near 0, so the share shows alone.
    auto m =
        MemoryItem::create("memory " + std::to_string(i), time::Timestamp{kNow.seconds - 3650LL * 86400, 0})
            .with_importance(i == 4 ? 1.0f : 0.0f);
    m.id = "m" + std::to_string(i);
    items.push_back(m);
  }
  items[1] = std::move(items[1]).with_tag("a").with_tag("b");
  items[1].importance = 0.8f;
  const auto result = memory_items_to_context_result("memory", items, kNow);
  ASSERT_EQ(result.items.size(), 5u);
  // The position weight times 1 - i/5: the second item gets 0.65 * 0.8 = 0.52 and the last 0.65 *
  // 0.2 = 0.13.
  const float shares[] = {0.65f, 0.52f, 0.39f, 0.26f, 0.13f};
  for (int i = 0; i < 5; ++i) {
    const auto& c = result.items[i];
    EXPECT_EQ(c.id, "m" + std::to_string(i));  // never reordered, though m4 is the most relevant
    EXPECT_NEAR(c.relevance, shares[i] + 0.35f * items[i].relevance_score(kNow), 1e-5) << i;
    EXPECT_EQ(c.source, "memory://m" + std::to_string(i));
    EXPECT_EQ(c.context_type, context::ContextType::Memory);
  }
  const auto& second = result.items[1];
  EXPECT_EQ(second.metadata.at("tags"), json::Value({"a", "b"}));
  // Importance is a float widened to double, so the digits of the nearest float to 0.8 show up in
  // the JSON.
  EXPECT_EQ(json::to_string(second.metadata.at("importance")), "0.800000011920929");
  EXPECT_EQ(second.metadata.at("memory_type"), "episodic");
  EXPECT_EQ(second.metadata.at("memory_id"), "m1");
  EXPECT_EQ(second.provenance(), "long_term_memory");
  EXPECT_EQ(json::to_string(second.metadata.at("nyx.context.priority")), "0.3499999940395355");
  EXPECT_EQ(second.trust(), 0.7f);
  EXPECT_EQ(second.freshness(), 0.5f);
  // An item without tags still carries the key, with an empty array.
  EXPECT_EQ(result.items[0].metadata.at("tags"), json::Value::array());
  EXPECT_EQ(result.total_tokens, 5u * 2u);  // "memory N": 8 bytes, 2 tokens
  EXPECT_FALSE(result.truncated);
  EXPECT_EQ(result.provider, "memory");
}

TEST(MemoryContext, RelationsAndTokenCounts) {
  // Uneven spaces and a repeated id check that ids are trimmed but not deduplicated.
  auto m = MemoryItem::create("Use pnpm", kNow)
               .with_metadata("supersedes", " a, b ,a")
               .with_metadata("conflicts_with", "c");
  const auto c = memory_items_to_context_result("memory", {m}, kNow).items.at(0);
  const std::string text =
      "Use pnpm\n\nMemory relations:\n- supersedes: memory://a, memory://b, memory://a\n- conflicts_with: "
      "memory://c";
  EXPECT_EQ(c.content, text);
  EXPECT_EQ(c.token_count, text.size() / 4);
  EXPECT_EQ(c.metadata.at("supersedes"), json::Value({"a", "b", "a"}));
  EXPECT_EQ(c.metadata.at("conflicts_with"), json::Value({"c"}));
  // The minimum mirrors the clamp: a single item already has the full 0.65, so a high own score
  // could pass 1.
  EXPECT_NEAR(c.relevance, std::min(1.0f, 0.65f + 0.35f * m.relevance_score(kNow)), 1e-6);

  // Only separators and spaces, so no id remains: the text gets no relations section and the
  // metadata no key.
  auto blank = MemoryItem::create("", kNow).with_metadata("supersedes", " , ,");
  const auto b = memory_items_to_context_result("memory", {blank}, kNow).items.at(0);
  EXPECT_EQ(b.content, "");
  EXPECT_FALSE(b.metadata.contains("supersedes"));
  struct Case {
    std::size_t bytes;
    std::uint64_t tokens;
  };
  // The sizes sit on both sides of the steps: 7 still falls under the minimum of 1, 8 starts the
  // division by four, and 11 to 12 crosses to 3.
  for (auto t : {Case{0, 1}, Case{7, 1}, Case{8, 2}, Case{11, 2}, Case{12, 3}}) {
    auto item = MemoryItem::create(std::string(t.bytes, 'x'), kNow);
    EXPECT_EQ(memory_items_to_context_result("memory", {item}, kNow).items.at(0).token_count, t.tokens)
        << t.bytes;
  }
}

}  // namespace
}  // namespace nyx::memory
