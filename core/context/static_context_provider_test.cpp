/*
 * Pins how the static provider applies item and token limits, and that the skill catalog provider
 * follows the same rules for its single item. Items are built from a chosen number of one-letter
 * words, which makes word counts and byte lengths easy to work out. The tests call answer()
 * directly, so no coroutine runtime is needed.
 */
#include "core/context/static_context_provider.hpp"

#include <gtest/gtest.h>

#include "core/context/skill_catalog_context_provider.hpp"

namespace nyx::context {
namespace {

// Gives n words in 2n - 1 bytes. A token_count of 0 leaves the item to be counted by words;
// another value stands as the item's size.
ContextItem words(std::string id, std::size_t n, std::uint64_t token_count = 0) {
  std::string content;
  for (std::size_t i = 0; i < n; ++i) content += i == 0 ? "w" : " w";
  ContextItem item = ContextItem::create(std::move(id), ContextType::Resource, std::move(content));
  item.token_count = token_count;
  return item;
}

ContextQuery limits(std::uint64_t max_results, std::uint64_t max_tokens) {
  ContextQuery q = ContextQuery::create("anything");
  q.max_results = max_results;
  q.max_tokens = max_tokens;
  return q;
}

// The default query takes 10 items, so ten of three words make 30 tokens and the last five are
// left out.
TEST(StaticContextProvider, ItemLimitTakesTheFirstItemsAndMarksTheRestLeftOut) {
  std::vector<ContextItem> items;
  for (int i = 0; i < 15; ++i) items.push_back(words("i" + std::to_string(i), 3));
  StaticContextProvider provider("agents_md", items);
  const ContextResult r = provider.answer(ContextQuery::create("q"));
  ASSERT_EQ(r.items.size(), 10u);
  EXPECT_EQ(r.items.front().id, "i0");
  EXPECT_EQ(r.items.back().id, "i9");
  EXPECT_EQ(r.items.front().token_count, 3u);  // counted by words
  EXPECT_EQ(r.total_tokens, 30u);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.provider, "agents_md");
}

TEST(StaticContextProvider, TokenLimitStopsAfterTheItemsThatFit) {
  struct Case {
    const char* name;
    std::vector<ContextItem> items;
    ContextQuery query;
    std::vector<std::uint64_t> sizes;
    std::uint64_t total;
    bool truncated;
  };
  // 60 and 40 add up to exactly the limit of 100 and both stay, as only a larger sum is cut. With
  // both limits at 0, "a" uses up the one place and the one token, and leaving out "b" sets the
  // flag. In the last case 10 of 100 tokens are used, so the item limit alone marks the result.
  const Case cases[] = {
      {"first fits, second does not", {words("a", 30), words("b", 80)}, limits(10, 100), {30}, 30, true},
      {"explicit counts win over words",
       {words("a", 1, 60), words("b", 1, 40)},
       limits(10, 100),
       {60, 40},
       100,
       false},
      {"empty content counts one", {words("a", 0)}, limits(10, 100), {1}, 1, false},
      {"limits of 0 behave as 1", {words("a", 1), words("b", 1)}, limits(0, 0), {1}, 1, true},
      {"item limit reached with items left",
       {words("a", 5), words("b", 5), words("c", 1)},
       limits(2, 100),
       {5, 5},
       10,
       true},
  };
  for (const Case& c : cases) {
    const ContextResult r = StaticContextProvider("p", c.items).answer(c.query);
    std::vector<std::uint64_t> sizes;
    for (const auto& item : r.items) sizes.push_back(item.token_count);
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(r.total_tokens, c.total) << c.name;
    EXPECT_EQ(r.truncated, c.truncated) << c.name;
  }
}

// 5000 words exceed the default 4000 tokens, which allow 16000 bytes. The text has 9999 bytes, so
// it keeps its last "w" and gains the marker, while its count becomes the limit.
TEST(StaticContextProvider, AFirstItemTooLargeAloneIsCutOnACharacterBoundary) {
  const ContextResult r = StaticContextProvider("p", {words("big", 5000)}).answer(ContextQuery::create("q"));
  ASSERT_EQ(r.items.size(), 1u);
  const std::string& content = r.items[0].content;
  EXPECT_TRUE(content.ends_with("w\n\n[context truncated]"));
  EXPECT_LE(content.size() - std::string_view("\n\n[context truncated]").size(), 16000u);
  EXPECT_EQ(r.items[0].token_count, 4000u);
  EXPECT_EQ(r.total_tokens, 4000u);
  EXPECT_TRUE(r.truncated);

  // A three-byte character straddling the 4-byte cut is dropped whole, and the
  // white space before it trimmed.
  ContextItem wide = ContextItem::create("u", ContextType::Resource, "ab \u20ac");
  // Two tokens are over the limit of 1 used below, which leaves 4 bytes: "ab " and the first byte
  // of the character.
  wide.token_count = 2;
  const ContextResult cut = StaticContextProvider("p", {wide}).answer(limits(1, 1));
  EXPECT_EQ(cut.items[0].content, "ab\n\n[context truncated]");
}

// Only the name is set. The count of 29 and the shortened text expected below depend on the
// catalog this one skill produces, so changing the skill or the catalog's wording changes them.
std::shared_ptr<skills::SkillRegistry> registry_with_one_skill() {
  auto registry = std::make_shared<skills::SkillRegistry>();
  skills::Skill skill;
  skill.name = "review";
  registry->register_unchecked(std::make_shared<const skills::Skill>(skill));
  return registry;
}

TEST(SkillCatalogContextProvider, ServesTheCatalogAsOneScoredSkillItem) {
  SkillCatalogContextProvider provider(registry_with_one_skill());
  EXPECT_EQ(provider.name(), "skills_catalog");
  const ContextResult r = provider.answer(ContextQuery::create("q"));
  ASSERT_EQ(r.items.size(), 1u);
  const ContextItem& item = r.items[0];
  EXPECT_EQ(item.id, "skills_catalog");
  EXPECT_EQ(item.context_type, ContextType::Skill);
  EXPECT_EQ(item.source, "nyx://skills/catalog");
  EXPECT_EQ(item.provenance(), "skill_registry");
  EXPECT_EQ(item.priority(), 0.85f);
  EXPECT_EQ(item.trust(), 0.9f);
  EXPECT_EQ(item.freshness(), 1.0f);
  EXPECT_EQ(item.relevance, 1.0f);
  EXPECT_EQ(item.token_count, 29u);  // counted by the static rule
  EXPECT_EQ(r.provider, "skills_catalog");

  // The query's token limit shortens the catalog.
  EXPECT_EQ(provider.answer(limits(10, 1)).items[0].content, "# Sk\n\n[context truncated]");
}

TEST(SkillCatalogContextProvider, AnEmptyRegistryGivesAnEmptyResult) {
  SkillCatalogContextProvider provider(std::make_shared<skills::SkillRegistry>());
  const ContextResult r = provider.answer(ContextQuery::create("q"));
  // Comparing the whole result also checks that the provider's name is filled in when there are no
  // items.
  EXPECT_EQ(r, (ContextResult{{}, "skills_catalog", 0, false}));
}

}  // namespace
}  // namespace nyx::context
