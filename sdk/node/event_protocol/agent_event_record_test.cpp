/*
 * Checks how core events become records: which optional fields a kind fills, what happens to
 * counts at the 32-bit limit, and what the end of a run carries. The first test compares whole
 * records, so a field filled by mistake fails it as surely as a missing one; the others look at
 * single fields.
 */
#include "sdk/node/event_protocol/agent_event_record.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "core/events/agent_event_kinds.hpp"

namespace nyx::node {
namespace {

// The first count that no longer fits 32 unsigned bits.
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

// Leaves the version at its default of 1 and the optional fields empty, so a test sets just the
// ones it expects.
AgentEventRecord base_record(std::string type, json::Value payload, std::string payload_json) {
  AgentEventRecord r;
  r.type = std::move(type);
  r.payload = std::move(payload);
  r.payload_json = std::move(payload_json);
  return r;
}

TEST(AgentEventRecord, LiftsOnlyWhatTheKindFills) {
  {
    auto expected = base_record("text_delta", {{"text", "hi"}}, R"({"text":"hi"})");
    expected.text = "hi";
    EXPECT_EQ(agent_event_record(events::TextDelta{"hi"}), expected);
  }
  {
    // No lifted fields: the payload text again as `data`.
    const char* text = R"({"importance":0.5,"memory_id":"m1","memory_type":"fact","tags":["a"]})";
    // The same text is parsed for the expected payload and compared as it stands with
    // payload_json, so key order and spacing matter. The 0.5 is exact in a float and prints
    // without stray digits.
    auto expected = base_record("memory_stored", json::parse(text), text);
    expected.data = text;
    EXPECT_EQ(agent_event_record(events::MemoryStored{"m1", "fact", 0.5f, {"a"}}), expected);
  }
}

TEST(AgentEventRecord, CountsFrom2To32AreLeftOut) {
  struct Case {
    std::uint64_t turn;
    std::uint64_t total_tokens;
    std::optional<std::uint32_t> expected_turn;
    std::optional<std::uint32_t> expected_total;
  };
  // Zero must stay a present 0, 2^32 - 1 is the largest count kept, and from 2^32 on the field is
  // absent; a wrapping conversion would give 0 and 7 in the last row.
  const Case cases[] = {
      {0, 0, 0u, 0u},
      {k2To32 - 1, k2To32 - 1, 4294967295u, 4294967295u},
      {k2To32, k2To32 + 7, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    llm::TokenUsage usage;
    usage.total_tokens = c.total_tokens;
    const auto r = agent_event_record(events::TurnEnd{c.turn, usage});
    EXPECT_EQ(r.turn, c.expected_turn) << c.turn;
    EXPECT_EQ(r.total_tokens, c.expected_total) << c.total_tokens;
    // The payload still holds the numbers.
    EXPECT_EQ(r.payload.at("turn"), c.turn);
    EXPECT_EQ(r.payload.at("usage").at("total_tokens"), c.total_tokens);
    EXPECT_FALSE(r.data);
  }
}

TEST(AgentEventRecord, AgentEndCarriesTheSummary) {
  events::End end;
  end.text = "ok";
  end.usage.total_tokens = 42;
  const auto r = agent_event_record(end);
  EXPECT_EQ(r.text, "ok");
  EXPECT_EQ(r.total_tokens, 42u);
  EXPECT_EQ(r.verification_summary_text, "Verification skipped: no reports.");
  // An assertion rather than an expectation, as the next line dereferences the optional.
  ASSERT_TRUE(r.verification_summary_json);
  EXPECT_EQ(json::parse(*r.verification_summary_json).at("status"), "skipped");
  EXPECT_FALSE(r.metadata);
  EXPECT_FALSE(r.metadata_json);
}

}  // namespace
}  // namespace nyx::node
