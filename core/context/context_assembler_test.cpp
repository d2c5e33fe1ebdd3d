/*
 * Checks how a list of provider results becomes a ranked assembly, mostly with the limits a run
 * uses. Small helpers build items and wrap them as provider results, and the tests compare the
 * admitted ids, the token total and the truncation flag. The expected totals are worked out from
 * the limits of 6 items and 2500 tokens per group and 12 items and 4000 tokens in all, so a change
 * to those limits means new numbers here.
 */
#include "core/context/context_assembler.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace nyx::context {
namespace {

// Relevance is assigned directly, not through the builder, so a test can pass a value as it is.
// The non-zero default token count keeps the word estimate out of the way; pass 0 to have the size
// estimated from the content. No source is set, so the id is the deduplication key.
ContextItem item(std::string id, std::optional<std::string> provenance, float relevance = 0.5f,
                 std::uint64_t tokens = 10) {
  ContextItem i = ContextItem::create(std::move(id), ContextType::Resource, "content");
  if (provenance) i = std::move(i).with_provenance(*provenance);
  i.relevance = relevance;
  i.token_count = tokens;
  return i;
}

// Goes through add_item so that the result's own token total matches its items.
ContextResult result(std::vector<ContextItem> items) {
  ContextResult r;
  r.provider = "p";
  for (auto& i : items) r.add_item(std::move(i));
  return r;
}

// Keeps the order of the assembly, so comparing ids also checks the ranking.
std::vector<std::string> ids(const ContextAssembly& a) {
  std::vector<std::string> out;
  for (const auto& i : a.items) out.push_back(i.id);
  return out;
}

using Ids = std::vector<std::string>;

// Shared by the tests without carry-over between them, since assemble is const and the limits are
// never changed.
const ContextAssembler kRun = ContextAssembler::for_runs();

TEST(ContextAssembler, LimitsOfARun) {
  struct Case {
    const char* name;
    std::vector<ContextItem> items;
    Ids admitted;
    std::uint64_t total;
  };
  std::vector<ContextItem> thirteen;
  Ids twelve;
  // Thirteen items of 10 tokens stay far below 4000 tokens and each sits in its own group, so only
  // the limit of 12 items can stop the last one: 12 * 10 = 120.
  for (int i = 0; i < 13; ++i) {
    // Falling relevance fixes the order; every item in a group of its own.
    thirteen.push_back(item("i" + std::to_string(10 + i), "g" + std::to_string(i), 0.9f - 0.01f * i));
    if (i < 12) twelve.push_back("i" + std::to_string(10 + i));
  }
  // The seventh item of the group is refused while the walk goes on to "other", although that one
  // has the lowest score: 6 * 10 + 10 = 70.
  std::vector<ContextItem> one_provenance;
  for (int i = 0; i < 7; ++i)
    one_provenance.push_back(item("s" + std::to_string(i), "same", 0.9f - 0.01f * i));
  one_provenance.push_back(item("other", "elsewhere", 0.1f));
  // A token count of 0 makes the size the word count: "content" plus 3000 words is 3001, over the
  // 2500 of a group but under the 4000 in all, so it is the group budget that refuses it. The
  // small item counts 1 + 99 = 100.
  ContextItem big = item("big", "g1", 0.9f, 0);
  for (int i = 0; i < 3000; ++i) big.content += " w";
  ContextItem small = item("small", "g2", 0.1f, 0);
  for (int i = 0; i < 99; ++i) small.content += " w";

  const Case cases[] = {
      {"13 small items admit 12", thirteen, twelve, 120},
      {"7 of one provenance admit 6, later groups still admitted",
       one_provenance,
       {"s0", "s1", "s2", "s3", "s4", "s5", "other"},
       70},
      {"an item over its group's budget is skipped for a later one", {big, small}, {"small"}, 100},
  };
  for (const Case& c : cases) {
    const ContextAssembly a = kRun.assemble({result(c.items)});
    EXPECT_EQ(ids(a), c.admitted) << c.name;
    EXPECT_EQ(a.total_tokens, c.total) << c.name;
    // Each case leaves out exactly one item, which is enough to set the flag.
    EXPECT_TRUE(a.truncated) << c.name;
  }
}

TEST(ContextAssembler, TotalBudgetSkipsWhatDoesNotFitAndKeepsWalking) {
  // After "a" the total is 2400. "b" would make it 4400 and is skipped, then "c" brings it to
  // exactly 4000, which shows that the budget is inclusive. Each item is below 2500 and alone in
  // its group, so the group limits play no part.
  const ContextAssembly a = kRun.assemble(
      {result({item("a", "g1", 0.9f, 2400), item("b", "g2", 0.8f, 2000), item("c", "g3", 0.7f, 1600)})});
  EXPECT_EQ(ids(a), (Ids{"a", "c"}));
  EXPECT_EQ(a.total_tokens, 4000u);
  EXPECT_TRUE(a.truncated);
}

TEST(ContextAssembler, DuplicatesKeepTheBestScoredThenTheEarliest) {
  // Both items of a case share one source, which makes them duplicates although their ids differ.
  // The ids then tell which one was kept.
  auto sourced = [](std::string id, float relevance, float priority) {
    return item(std::move(id), std::nullopt, relevance)
        .with_source("file:///AGENTS.md")
        .with_priority(priority);
  };
  struct Case {
    const char* name;
    ContextItem first;
    ContextItem second;
    const char* kept;
  };
  const Case cases[] = {
      {"higher score wins", sourced("early", 0.5f, 0.0f), sourced("late", 0.5f, 1.0f), "late"},
      // 0.5 + 0.25 * 0.4 and 0.6 + 0.25 * 0 are the same 32-bit float.
      {"equal score: higher relevance wins", sourced("early", 0.5f, 0.4f), sourced("late", 0.6f, 0.0f),
       "late"},
      {"full tie: the earlier stays", sourced("early", 0.5f, 0.2f), sourced("late", 0.5f, 0.2f), "early"},
  };
  for (const Case& c : cases) {
    // Guards the premise of the cases: the scores must be exactly equal in all but the first, or
    // the tie-breaks would not be reached.
    ASSERT_EQ(context_item_score(c.first) == context_item_score(c.second),
              std::string(c.name) != "higher score wins");
    // The duplicates arrive in separate results, so they must collapse across providers and not
    // just within one.
    const ContextAssembly a = kRun.assemble({result({c.first}), result({c.second})});
    EXPECT_EQ(ids(a), Ids{c.kept}) << c.name;
    // A dropped duplicate counts as left out, even though no limit was reached.
    EXPECT_TRUE(a.truncated) << c.name;
  }
  // Without a source the id is the key: two memories with one id collapse.
  const ContextAssembly memories =
      kRun.assemble({result({item("m1", std::nullopt), item("m1", std::nullopt)})});
  EXPECT_EQ(ids(memories), Ids{"m1"});
}

TEST(ContextAssembler, TiesGoToTheSmallerItemThenTheSmallerId) {
  const ContextAssembly a = kRun.assemble(
      {result({item("b", "g1", 0.5f, 20), item("c", "g2", 0.5f, 10), item("a", "g3", 0.5f, 20)})});
  // All scores are equal: "c" leads with 10 tokens, and "a" and "b" with 20 each fall back to the
  // order of their ids, not of their arrival.
  EXPECT_EQ(ids(a), (Ids{"c", "a", "b"}));
  EXPECT_FALSE(a.truncated);

  // Total order of floats: a not-a-number relevance ranks above every number.
  const ContextAssembly nan = kRun.assemble(
      {result({item("number", "g1", 1.0f), item("nan", "g2", std::numeric_limits<float>::quiet_NaN())})});
  EXPECT_EQ(ids(nan), (Ids{"nan", "number"}));
}

TEST(ContextAssembler, GroupsAndSizes) {
  // Provenance takes precedence over the source when both are present.
  EXPECT_EQ(context_item_group(item("a", "skill_registry").with_source("nyx://skills/catalog")),
            "provenance:skill_registry");
  EXPECT_EQ(context_item_group(item("a", std::nullopt).with_source("nyx://skills/catalog")), "source:nyx");
  // Without a ':' the whole source serves as the scheme.
  EXPECT_EQ(context_item_group(item("a", std::nullopt).with_source("plain")), "source:plain");
  EXPECT_EQ(context_item_group(ContextItem::create("a", ContextType::Skill, "x")), "type:Skill");

  // Neither a token count nor any words: the estimate's floor of 1 is charged to the total, so
  // even an empty item uses some budget.
  ContextItem empty = ContextItem::create("e", ContextType::Memory, "");
  const ContextAssembly a = kRun.assemble({result({empty})});
  EXPECT_EQ(a.total_tokens, 1u);
  EXPECT_EQ(a.items[0].token_count, 0u);  // admitted as it arrived
}

TEST(ContextAssembler, NothingToAssemble) {
  // No results at all and results without items must look the same, and neither counts as
  // truncated because nothing was left out.
  for (const auto& results :
       {std::vector<ContextResult>{}, std::vector<ContextResult>{result({}), result({})}}) {
    const ContextAssembly a = kRun.assemble(results);
    EXPECT_TRUE(a.items.empty());
    EXPECT_EQ(a.total_tokens, 0u);
    EXPECT_FALSE(a.truncated);
    EXPECT_EQ(a.to_xml(), "");
  }
}

TEST(ContextAssembly, XmlJoinsItemsWithABlankLine) {
  ContextAssembly a;
  // The assembly is filled by hand, so this checks the joining alone, without ranking or limits.
  a.items = {ContextItem::create("a", ContextType::Skill, "one"),
             ContextItem::create("b", ContextType::Memory, "two").with_source("memory://b")};
  EXPECT_EQ(a.to_xml(),
            "<context type=\"Skill\">\none\n</context>\n\n<context source=\"memory://b\" "
            "type=\"Memory\">\ntwo\n</context>");
}

}  // namespace
}  // namespace nyx::context
