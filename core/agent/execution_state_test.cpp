/*
 * Checks the bookkeeping of one agent run: turn and time limits, signatures that spot repeated
 * tool calls, the retry count for malformed arguments, the hash that spots a stalled reply, and
 * how an interrupted run closes its conversation. The tests seed an ExecutionLoopState, empty or
 * with a short history, drive it through its own calls and read back its counters and messages.
 * State builds up inside a test, so the order of the calls is part of what is checked. Message
 * texts are compared in full, so rewording one breaks its test.
 */
#include "core/agent/execution_state.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "core/agent/memory_extraction_snapshot.hpp"
#include "core/agent/tool_signature.hpp"
#include "testing/json_record.hpp"

namespace nyx::agent {
namespace {

// Empty history and no seed: the run starts at turn 0 with nothing remembered, so a count seen in
// a test comes from that test's own calls.
ExecutionLoopState fresh() { return ExecutionLoopState::new_seeded({}, std::nullopt); }

TEST(ExecutionStateTest, RoundAndTimeLimits) {
  ExecutionLoopState s = fresh();
  EXPECT_EQ(s.turn, 0u);
  // The limit is inclusive: turn 50 of 50 may still run, and the error first appears at turn 51.
  s.turn = 50;
  EXPECT_FALSE(s.turn_limit_error(50));
  s.turn = 51;
  EXPECT_EQ(s.turn_limit_error(50), "Max tool rounds (50) exceeded");

  EXPECT_FALSE(s.check_execution_timeout(std::nullopt));
  // The limit comes first, then the elapsed time, both in milliseconds. Reaching the limit exactly
  // is no error. Both are cut to whole seconds for the text, so 2999 ms reads as 2 seconds, and
  // the turn in progress is not counted as completed: turn 51 gives 50.
  EXPECT_FALSE(s.execution_timeout_error(1000, 1000));
  EXPECT_EQ(s.execution_timeout_error(1000, 2999),
            "Execution timeout after 2 seconds (limit: 1 seconds). Completed 50 turns.");
  // Before the first turn the completed count stays at 0 instead of wrapping below it.
  s.turn = 0;
  EXPECT_EQ(s.execution_timeout_error(0, 1),
            "Execution timeout after 0 seconds (limit: 0 seconds). Completed 0 turns.");
  EXPECT_LT(s.elapsed_ms(), 60'000u);
}

TEST(ExecutionStateTest, SignatureIgnoresKeyOrder) {
  // The same arguments with the keys swapped at both levels. The array keeps its order, since only
  // key order is meant to be ignored.
  const auto a = json::parse(R"({"path":"a.txt","opts":{"x":1,"y":[1,2]}})");
  const auto b = json::parse(R"({"opts":{"y":[1,2],"x":1},"path":"a.txt"})");
  EXPECT_EQ(tool_signature("read", a), tool_signature("read", b));
  // A signature is the tool name, a colon and the hex digest of the arguments' JSON text. The name
  // stays outside the digest, so equal arguments to two tools still differ.
  EXPECT_EQ(tool_signature("read", json::Value::object()),
            "read:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");  // SHA-256 of "{}"
  EXPECT_NE(tool_signature("read", a), tool_signature("write", a));
}

TEST(ExecutionStateTest, DuplicateGuardCountsRememberedCallsAlike) {
  ExecutionLoopState s = fresh();
  const auto args = json::parse(R"({"cmd":"ls"})");
  // The flag passed last varies between the calls, yet all three count towards the threshold. Two
  // remembered calls stay below 3; the third reaches it and is reported with its count.
  s.remember_tool_signature("bash", args, false);
  s.remember_tool_signature("bash", args, true);
  EXPECT_FALSE(s.duplicate_tool_call("bash", args, 3));
  s.remember_tool_signature("bash", args, false);
  const auto hit = s.duplicate_tool_call("bash", args, 3);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->first, 3u);
  EXPECT_EQ(
      hit->second,
      "Tool 'bash' has been called 3 times with identical arguments. Aborting to prevent infinite loop. "
      "Consider modifying your approach.");
  // A threshold of 0 reports every call, even one never made.
  EXPECT_EQ(s.duplicate_tool_call("read", args, 0)->first, 0u);

  // Only the latest eight signatures are kept, oldest first. Three bash calls and eight reads make
  // eleven, so the bash calls drop out, read 0 becomes the front, and bash is no longer reported
  // as a duplicate.
  for (int i = 0; i < 8; ++i) s.remember_tool_signature("read", json::Value(i), false);
  EXPECT_EQ(s.recent_tool_signatures().size(), 8u);
  EXPECT_TRUE(s.recent_tool_signatures().front().starts_with(tool_signature("read", json::Value(0))));
  EXPECT_TRUE(s.recent_tool_signatures().back().ends_with(" => ok"));
  EXPECT_FALSE(s.duplicate_tool_call("bash", args, 3));
  EXPECT_EQ(MemoryExtractionSnapshot::from_state(s).recent_tool_signatures, s.recent_tool_signatures());
}

TEST(ExecutionStateTest, GuardHitsCountConsecutiveSignatures) {
  ExecutionLoopState s = fresh();
  const auto a = json::parse(R"({"p":1})");
  const auto b = json::parse(R"({"p":2})");
  // Only an unbroken run of one signature counts. After a, a the count is 2; b starts again at 1,
  // and so does the a that follows, because the earlier run of a is forgotten.
  EXPECT_EQ(s.record_duplicate_guard("t", a), 1u);
  EXPECT_EQ(s.record_duplicate_guard("t", a), 2u);
  EXPECT_EQ(s.record_duplicate_guard("t", b), 1u);
  EXPECT_EQ(s.record_duplicate_guard("t", a), 1u);
  s.reset_duplicate_guards();
  EXPECT_FALSE(s.convergence.guarded_duplicate_signature);
  EXPECT_EQ(s.convergence.guarded_duplicate_count, 0u);
}

TEST(ExecutionStateTest, ParseRetriesGiveUpPastTheLimit) {
  ExecutionLoopState s = fresh();
  // With a limit of 2 the first two errors only produce feedback for the model; the third exceeds
  // the limit and sets give_up.
  EXPECT_EQ(s.record_parse_error("bad json", 2).feedback, "Error: bad json");
  EXPECT_FALSE(s.record_parse_error("bad json", 2).give_up);
  const ParseErrorRecord third = s.record_parse_error("bad json", 2);
  EXPECT_EQ(third.count, 3u);
  EXPECT_EQ(third.give_up,
            "LLM produced malformed tool arguments 3 time(s) in a row (max_parse_retries=2); giving up");
  // A limit of 0 allows no retry: the first error already gives up.
  ExecutionLoopState zero = fresh();
  EXPECT_TRUE(zero.record_parse_error("x", 0).give_up);
}

TEST(ExecutionStateTest, StallHashIgnoresCaseAndSpacing) {
  // Case, runs of whitespace and leading or trailing whitespace do not matter, and the ideographic
  // space U+3000 counts as whitespace. Punctuation does matter, so an added full stop makes a
  // different reply.
  EXPECT_EQ(incomplete_reply_hash("Let me   check\tTHE file"),
            incomplete_reply_hash("  let me check the\u3000file\n"));
  EXPECT_NE(incomplete_reply_hash("Let me check the file"), incomplete_reply_hash("Let me check the file."));
  ExecutionLoopState s = fresh();
  // The first reply has nothing to be compared with. The second matches it and sets the stalled
  // flag; a different reply clears the flag again.
  EXPECT_FALSE(s.repeated_incomplete_response("Working on it"));
  EXPECT_TRUE(s.repeated_incomplete_response("working  ON it"));
  EXPECT_TRUE(s.convergence.incomplete_response_stalled);
  EXPECT_FALSE(s.repeated_incomplete_response("something else"));
  EXPECT_FALSE(s.convergence.incomplete_response_stalled);
}

TEST(ExecutionStateTest, FinishInterruptedClosesTheConversationOnce) {
  // An empty conversation has nothing to close, so no message is added.
  EXPECT_TRUE(fresh().finish_interrupted().messages.empty());

  const llm::Message assistant{"assistant", {llm::ContentBlock::Text{"done"}}, std::nullopt};
  // The history already ends with an assistant message that calls no tool, so it keeps its two
  // messages. Finishing consumes the state, hence the move.
  auto ended = ExecutionLoopState::new_seeded({llm::Message::user("q"), assistant}, std::nullopt);
  EXPECT_EQ(std::move(ended).finish_interrupted().messages.size(), 2u);

  // Counters of an earlier run given in the seed must reach the result unchanged, or a resumed run
  // would report too little work.
  ExecutionSeed seed;
  seed.turn = 4;
  seed.tool_calls_count = 7;
  seed.total_usage.total_tokens = 99;
  seed.convergence.continuation_count = 3;
  auto open = ExecutionLoopState::new_seeded({llm::Message::user("q")}, seed);
  EXPECT_EQ(open.convergence.continuation_count, 3u);
  const AgentResult r = std::move(open).finish_interrupted();
  // The interruption note goes into the history only; the result's own text stays empty.
  EXPECT_EQ(r.text, "");
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[1].role, "assistant");
  EXPECT_EQ(r.messages[1].text(), "(Response interrupted by the user.)");
  EXPECT_FALSE(r.messages[1].reasoning_content);
  EXPECT_EQ(r.tool_calls_count, 7u);
  EXPECT_EQ(r.usage.total_tokens, 99u);

  EXPECT_EQ(fresh().finish("answer").text, "answer");
}

// Whether every tool call has a result before the next assistant message, as
// strict providers demand of a conversation sent back to them.
bool every_call_answered(const std::vector<llm::Message>& messages) {
  // Ids called but not yet answered. The role is tested before the message's own blocks are read,
  // so an assistant message is judged by earlier calls alone: with c1 still open, the next
  // assistant message fails. Calls left open at the end fail as well.
  std::vector<std::string> open;
  for (const auto& m : messages) {
    if (m.role == "assistant" && !open.empty()) return false;
    for (const auto& b : m.content) {
      if (const auto* call = b.get_if<llm::ContentBlock::ToolUse>()) open.push_back(call->id);
      if (const auto* result = b.get_if<llm::ContentBlock::ToolResult>())
        std::erase(open, result->tool_use_id);
    }
  }
  return open.empty();
}

TEST(ExecutionStateTest, FinishInterruptedAnswersTheCallsLeftOpen) {
  const llm::Message calls{"assistant",
                           {llm::ContentBlock::Text{"working"},
                            llm::ContentBlock::ToolUse{"c1", "read", json::parse(R"({"path":"a"})")},
                            llm::ContentBlock::ToolUse{"c2", "bash", json::parse(R"({"cmd":"make"})")},
                            llm::ContentBlock::ToolUse{"c3", "write", json::parse(R"({"path":"b"})")}},
                           std::nullopt};
  const auto first_done = llm::Message::tool_result("c1", "contents", false);
  const auto interrupted = [](std::vector<llm::Message> history) {
    return ExecutionLoopState::new_seeded(std::move(history), std::nullopt).finish_interrupted().messages;
  };

  // Cancelled while the second of three calls ran: the first keeps its
  // result, the other two are answered as cancelled, in call order.
  const auto m = interrupted({llm::Message::user("q"), calls, first_done});
  // Three messages given, two cancelled results and the closing message.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[2], first_done);
  EXPECT_EQ(m[3], llm::Message::tool_result("c2", "Tool 'bash' cancelled by caller", true));
  EXPECT_EQ(m[4], llm::Message::tool_result("c3", "Tool 'write' cancelled by caller", true));
  EXPECT_EQ(m[5].role, "assistant");
  EXPECT_EQ(m[5].text(), "(Response interrupted by the user.)");
  EXPECT_TRUE(every_call_answered(m));

  // Cancelled before any call ran: the assistant's calls no longer end the
  // conversation, so it is closed with the interruption message too.
  const auto none_ran = interrupted({llm::Message::user("q"), calls});
  // Two messages given, three cancelled results and the closing message.
  ASSERT_EQ(none_ran.size(), 6u);
  EXPECT_EQ(none_ran[2].content[0].get_if<llm::ContentBlock::ToolResult>()->tool_use_id, "c1");
  EXPECT_EQ(none_ran[5].text(), "(Response interrupted by the user.)");
  EXPECT_TRUE(every_call_answered(none_ran));

  // Calls of an earlier, completed turn are not looked at again.
  const auto answered =
      interrupted({llm::Message::user("q"), calls, first_done, llm::Message::tool_result("c2", "ok", false),
                   llm::Message::tool_result("c3", "ok", false), llm::Message::user("next")});
  // All three calls have results, so only the closing message joins the six given.
  ASSERT_EQ(answered.size(), 7u);
  EXPECT_EQ(answered[6].text(), "(Response interrupted by the user.)");
}

}  // namespace
}  // namespace nyx::agent
