/*
 * Pins the JSON form of the loop checkpoint and of the convergence state nested in it, along with
 * the ownership messages. One minimal document serves as the base: the tests read it, remove keys
 * from it or ask for it under other ids. Comparing the written text exactly fixes key order and
 * shows which keys are left out.
 */
#include "core/records/loop_checkpoint.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "testing/json_record.hpp"

namespace nyx::persistence {
namespace {

using nyx::testing::read_error;
using nyx::testing::record_text;

// Holds the seven required keys only; schema_version, verification_reports and convergence are
// absent so that their defaults show.
constexpr const char* kMinimal =
    R"({"run_id":"r","session_id":"s","turn":3,"messages":[],)"
    R"("total_usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3},)"
    R"("tool_calls_count":4,"checkpoint_ms":5})";

TEST(LoopCheckpoint, MinimalDocumentTakesDefaultsAndWritesEveryKey) {
  const auto c = json::from_text<LoopCheckpoint>(kMinimal);
  // A missing version reads as 0, although a LoopCheckpoint built in code starts at 1.
  EXPECT_EQ(c.schema_version, 0u);
  EXPECT_TRUE(c.verification_reports.empty());
  EXPECT_EQ(c.convergence, LoopConvergenceState{});
  EXPECT_EQ(c.turn, 3u);
  EXPECT_EQ(c.tool_calls_count, 4u);

  const auto text = record_text(c);
  EXPECT_EQ(text.find(R"({"schema_version":0,"run_id":"r","session_id":"s","turn":3,"messages":[],)"), 0u)
      << text;
  EXPECT_NE(
      text.find(R"("tool_calls_count":4,"verification_reports":[],"convergence":{"parse_error_count":0,)"),
      std::string::npos)
      << text;
  // The optional signature is unset, so its key is left out altogether and not written as null.
  EXPECT_EQ(text.find("guarded_duplicate_signature"), std::string::npos);
  // The expected ending is 19 characters long, so this also proves that checkpoint_ms is the last
  // key.
  EXPECT_EQ(text.substr(text.size() - 19), R"(,"checkpoint_ms":5})");

  // Reading the full text and writing it again must change nothing, so the defaults written out
  // are themselves readable.
  const auto again = json::from_text<LoopCheckpoint>(text);
  EXPECT_EQ(record_text(again), text);
}

TEST(LoopCheckpoint, EachRequiredKeyIsNamedWhenMissing) {
  const auto full = json::parse(kMinimal);
  for (const char* key :
       {"run_id", "session_id", "turn", "messages", "total_usage", "tool_calls_count", "checkpoint_ms"}) {
    // A fresh copy for each key, so that exactly one is missing at a time and the message can name
    // only that one.
    auto doc = full;
    doc.erase(key);
    EXPECT_EQ(read_error<LoopCheckpoint>(json::to_string(doc)), std::string("missing field `") + key + "`");
  }
  // This document also lacks the other required keys, yet the duplicate is what gets reported.
  EXPECT_NE(read_error<LoopCheckpoint>(R"({"run_id":"a","run_id":"b"})").find("duplicate field `run_id`"),
            std::string::npos);
}

TEST(LoopCheckpoint, OwnershipChecksRunBeforeSession) {
  auto c = json::from_text<LoopCheckpoint>(kMinimal);
  EXPECT_EQ(c.ownership_error("r", "s"), std::nullopt);
  // Both ids are wrong here; the message must be the one about the run.
  EXPECT_EQ(c.ownership_error("x", "other"),
            R"(loop checkpoint key mismatch: requested run "x", payload belongs to "r")");
  // The quote inside the session id comes out escaped, which shows that ids are printed in quoted
  // form and not pasted in raw.
  EXPECT_EQ(
      c.ownership_error("r", "t\"1"),
      R"(loop checkpoint ownership mismatch for run "r": current session is "t\"1", payload belongs to "s")");
  EXPECT_THROW(c.ensure_owned_by("r", "t"), Error);
  EXPECT_NO_THROW(c.ensure_owned_by("r", "s"));
}

TEST(LoopConvergenceStateTest, JsonInKeyOrderAndStrictReading) {
  LoopConvergenceState c;
  // In the default state both optional keys, guarded_duplicate_signature and
  // last_incomplete_response_hash, are missing from the text.
  EXPECT_EQ(
      record_text(c),
      R"({"parse_error_count":0,"continuation_count":0,"reasoning_only_repair_count":0,)"
      R"("recent_tool_signatures":[],"guarded_duplicate_count":0,"incomplete_response_stalled":false})");
  // Sets the optional members too, so that their places between the other keys are pinned.
  c.parse_error_count = 1;
  c.recent_tool_signatures = {"a:1 => ok"};
  c.guarded_duplicate_signature = "a:1";
  c.guarded_duplicate_count = 2;
  c.last_incomplete_response_hash = "h";
  c.incomplete_response_stalled = true;
  const std::string text = record_text(c);
  EXPECT_EQ(
      text,
      R"({"parse_error_count":1,"continuation_count":0,"reasoning_only_repair_count":0,)"
      R"("recent_tool_signatures":["a:1 => ok"],"guarded_duplicate_signature":"a:1",)"
      R"("guarded_duplicate_count":2,"last_incomplete_response_hash":"h","incomplete_response_stalled":true})");
  EXPECT_EQ(json::from_text<LoopConvergenceState>(text), c);
  // Unknown keys are skipped whatever their value, here an array, and absent counters keep their
  // defaults; "{}" below is the extreme case.
  EXPECT_EQ(
      json::from_text<LoopConvergenceState>(R"({"continuation_count":3,"extra":[1]})").continuation_count,
      3u);
  EXPECT_EQ(json::from_text<LoopConvergenceState>("{}"), LoopConvergenceState{});
  EXPECT_NE(read_error<LoopConvergenceState>(R"({"parse_error_count":1,"parse_error_count":2})")
                .find("duplicate field `parse_error_count`"),
            std::string::npos);
  // The counter is unsigned, so a negative number is refused and not wrapped.
  EXPECT_NE(read_error<LoopConvergenceState>(R"({"parse_error_count":-1})").find("expected u32"),
            std::string::npos);
}

}  // namespace
}  // namespace nyx::persistence
