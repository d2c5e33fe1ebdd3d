/*
 * Checks the completion step at two levels. The predicates and the two injectors are called
 * directly with hand-made replies and states, while the whole coroutine is run to its end on a
 * small runtime. Sequences of turns go through a scripted client that hands out prepared replies,
 * and each reply is passed on to the completion step until a text comes back. Results are judged
 * by the returned text, the message history, the events on a channel, what the context providers
 * were told, and the captured log lines.
 */
#include "core/agent/completion_runtime.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/context/host_context_provider_test_support.hpp"
#include "core/security/security_provider.hpp"
#include "core/verification/summary.hpp"
#include "testing/llm/scripted_llm_client.hpp"

namespace nyx::agent {
namespace {

using testing::ScriptedLlmClient;

// Only the test that adds up tokens passes a usage; the others leave it at its default.
llm::LlmResponse text_reply(std::string text, llm::TokenUsage usage = {}) {
  return ScriptedLlmClient::text_response(std::move(text), {}, usage);
}

// No reply text, only reasoning, stopped for `stop`.
llm::LlmResponse reasoning_only(std::optional<std::string> stop,
                                std::string reasoning = "Thinking it over.") {
  // The content list is left empty, so text() has nothing to give and the reasoning is all the
  // reply holds.
  llm::LlmResponse r;
  r.message = llm::Message{"assistant", {}, std::move(reasoning)};
  r.stop_reason = std::move(stop);
  return r;
}

// GoogleTest builds a new fixture for each test, so a changed loop config or captured log lines do
// not carry over to the next test. Within one test they do, which is why the table-driven tests
// reset what they share.
class CompletionRuntimeTest : public ::testing::Test {
 protected:
  async::Runtime rt{{.worker_threads = 2}};
  // Declared before the sink that uses it, as members are built in this order. The Info level
  // keeps both the Info lines and the Warn line of a stall.
  std::shared_ptr<log::CaptureSink> logs = std::make_shared<log::CaptureSink>(log::Level::Info);
  log::ScopedSink sink{logs};
  std::shared_ptr<ScriptedLlmClient> llm = std::make_shared<ScriptedLlmClient>();
  AgentLoop loop = test::loop_over(llm, std::make_shared<test::RecordingClock>());

  // Returns pointers into `all`, so the caller must keep that vector alive and unchanged while
  // using them. The non-const reference stops a temporary such as logs->events() from being passed
  // directly.
  std::vector<const log::CaptureSink::Captured*> logged(std::vector<log::CaptureSink::Captured>& all) const {
    std::vector<const log::CaptureSink::Captured*> out;
    for (const auto& e : all)
      if (e.target == "nyx_code_core::agent::completion_runtime") out.push_back(&e);
    return out;
  }
};

// Pins the fixed texts and shows how strictly the failure texts are recognised.
TEST_F(CompletionRuntimeTest, FixedTextsAndTheirRecognition) {
  // The sizes are bytes, not characters: the dash in the continuation message takes three bytes,
  // so its 198 bytes are 196 characters. Rewording a text means updating its number here.
  EXPECT_EQ(kReasoningOnlyRepairMessage.size(), 309u);
  EXPECT_EQ(kContinuationMessage.size(), 198u);
  EXPECT_TRUE(kContinuationMessage.ends_with("just act.\n"));
  EXPECT_NE(kContinuationMessage.find("Continue working.\n\nReview"), std::string_view::npos);
  EXPECT_EQ(kReasoningOnlyFailureText.size(), 91u);
  EXPECT_EQ(kStalledContinuationFailureText.size(), 146u);

  for (std::string_view fixed : {kReasoningOnlyFailureText, kStalledContinuationFailureText}) {
    const std::string text(fixed);
    EXPECT_TRUE(is_synthetic_failure_output(text));
    // U+3000 is the ideographic space, so the trimming has to know Unicode white space and not
    // just ASCII.
    EXPECT_TRUE(is_synthetic_failure_output(" \n\t" + text + "\u3000\n"));
    // One byte less, one byte more and a changed first letter must each fail, which rules out
    // prefix, substring and case-blind comparison.
    EXPECT_FALSE(is_synthetic_failure_output(text.substr(0, text.size() - 1)));
    EXPECT_FALSE(is_synthetic_failure_output(text + "!"));
    std::string lowered = text;
    lowered[0] = 't';
    EXPECT_FALSE(is_synthetic_failure_output(lowered));
  }
  EXPECT_FALSE(is_synthetic_failure_output(""));
}

// Each reply differs in its stop reason, its reasoning or its text, so a failing case points to
// one of the three conditions.
TEST_F(CompletionRuntimeTest, TerminalReasoningOnlyReplies) {
  struct Case {
    llm::LlmResponse response;
    bool terminal;
  };
  // A missing or empty stop reason counts as finished. "TOOL_USE" and "Length" show that case is
  // ignored, and "content_filter" that a word inside the reason is enough.
  const std::vector<Case> cases = {
      {reasoning_only(std::nullopt), true},
      {reasoning_only(""), true},
      {reasoning_only("end_turn"), true},
      {reasoning_only("stop"), true},
      {reasoning_only("TOOL_USE"), false},
      {reasoning_only("content_filter"), false},
      {reasoning_only("max_tokens"), false},
      {reasoning_only("Length"), false},
      {reasoning_only("end_turn", " \n "), false},  // reasoning of white space only
      {text_reply(""), false},                      // no reasoning at all
      {[] {
         // This reply has reasoning and a finished stop reason, yet its padded text is not blank
         // after trimming, so it counts as a real answer.
         auto r = reasoning_only("end_turn");
         r.message.content.emplace_back(llm::ContentBlock::Text{"  answer "});
         return r;
       }(),
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(is_terminal_reasoning_only_response(cases[i].response), cases[i].terminal) << "case " << i;
}

// Tests the unfinished check through the injector that uses it, since the check itself is local to
// the implementation.
TEST_F(CompletionRuntimeTest, WhatLooksUnfinished) {
  // 200 bytes on one line, well past the 80-byte limit, so the closing colon must not count.
  const std::string long_colon = std::string(199, 'x') + ":";
  // 207 bytes with the phrase in the middle: phrases are looked for anywhere in a reply of any
  // length.
  const std::string long_phrase = std::string(150, 'x') + " so let me check " + std::string(40, 'y');
  struct Case {
    std::string reply;
    bool unfinished;
  };
  const std::vector<Case> cases = {
      {"Here is the plan:", true},
      {"Here is the plan.", false},
      {"First the tests, then the docs,", true},
      {"Working on it...", true},
      {"Working on it\u2026", true},
      {long_colon, false},  // long replies are judged by the phrases alone
      {long_phrase, true},
      {"Done.\nNext steps:", false},  // two lines: phrases only
      {"I'll now run the tests", true},
      {"All tests pass.", false},
      {"NOW I see the problem.", true},
      {"Fixed. Please let me know if anything else is needed.", true},
      {" \n\t", true},
      {"", true},
  };
  for (const auto& c : cases) {
    // A new state per case is needed: a shared one would run out of continuations after three
    // unfinished replies, and the blank and the empty reply could count as a repeat.
    auto state = ExecutionLoopState::new_seeded({}, std::nullopt);
    EXPECT_EQ(inject_continuation_if_needed(loop, state, 1, c.reply, "fix the build"), c.unfinished)
        << c.reply;
    // The hash is stored exactly for the unfinished replies, so a finished one between two others
    // would not disturb the stall check.
    EXPECT_EQ(state.convergence.last_incomplete_response_hash.has_value(), c.unfinished) << c.reply;
    EXPECT_EQ(state.messages.size(), c.unfinished ? 1u : 0u) << c.reply;
  }
}

// Goes through the reasons for refusing a message: the kind of prompt, a used-up count, the round
// limit and a repair already spent.
TEST_F(CompletionRuntimeTest, ContinuationLimitsAndGreetings) {
  auto state = ExecutionLoopState::new_seeded({}, std::nullopt);
  // A prompt that is only thanks never gets one, and leaves the stall hash.
  EXPECT_FALSE(inject_continuation_if_needed(loop, state, 1, "Let me", "Thanks!"));
  // The prompt is looked at before the reply, so even the unfinished "Let me" leaves no trace in
  // the state.
  EXPECT_FALSE(state.convergence.last_incomplete_response_hash);

  // Used up (as a resumed run with a count of 3 would be): the reply is still
  // remembered for the stall check.
  state.convergence.continuation_count = 3;
  // The count of 3 equals the default maximum, so no message is added, but the stall check has run
  // by then and has stored the hash.
  EXPECT_FALSE(inject_continuation_if_needed(loop, state, 1, "Let me look:", "fix it"));
  EXPECT_TRUE(state.convergence.last_incomplete_response_hash);
  EXPECT_TRUE(state.messages.empty());

  auto at_limit = ExecutionLoopState::new_seeded({}, std::nullopt);
  // Refused for the turn number alone, yet this reply is now the remembered one.
  EXPECT_FALSE(
      inject_continuation_if_needed(loop, at_limit, loop.config.max_tool_rounds, "Let me look:", "fix"));
  // The wording must differ from the call before: repeating "Let me look:" would be taken for a
  // stall and refused, although this turn is below the limit.
  EXPECT_TRUE(
      inject_continuation_if_needed(loop, at_limit, loop.config.max_tool_rounds - 1, "I'll look:", "fix"));

  // Taken before the repair calls below, so their log line is not in it. Of the four calls so far
  // only the last appended a message, hence the single line.
  auto logs_now = logs->events();
  const auto mine = logged(logs_now);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]->message, "Injecting continuation message - response looks incomplete");
  // The default round limit is 50, and the accepted call was made one turn below it.
  EXPECT_EQ(*mine[0]->field("turn"), log::FieldValue(std::uint64_t{49}));
  EXPECT_EQ(*mine[0]->field("continuation"), log::FieldValue(std::uint64_t{1}));
  EXPECT_EQ(*mine[0]->field("max_continuation"), log::FieldValue(std::uint64_t{3}));

  // The repair is offered once per run, and not at the round limit.
  auto repair = ExecutionLoopState::new_seeded({}, std::nullopt);
  // The refusal at turn 50 must not spend the repair, or the next call at turn 49 would fail. The
  // third call is refused because the second one used it up.
  EXPECT_FALSE(inject_reasoning_only_repair_if_needed(loop, repair, 50, reasoning_only("end_turn")));
  EXPECT_TRUE(inject_reasoning_only_repair_if_needed(loop, repair, 49, reasoning_only("end_turn")));
  EXPECT_FALSE(inject_reasoning_only_repair_if_needed(loop, repair, 49, reasoning_only("end_turn")));
  EXPECT_EQ(repair.convergence.reasoning_only_repair_count, 1u);
  ASSERT_EQ(repair.messages.size(), 1u);
  EXPECT_EQ(repair.messages[0], llm::Message::user(std::string(kReasoningOnlyRepairMessage)));
}

// Up to `turns` model turns without tool calls, each a real turn over the
// scripted client followed by the completion step, until the step gives a text.
async::Awaitable<std::optional<std::string>> turns_until_text(AgentLoop loop,
                                                              std::shared_ptr<ExecutionLoopState> state,
                                                              std::string prompt, std::size_t turns,
                                                              bool finalization) {
  // Never cancelled, so each turn runs to its end.
  async::CancellationToken cancel;
  for (std::size_t i = 0; i < turns; ++i) {
    // The turn number for the completion step comes from this outcome, so the round limit is
    // checked against the state's own counting and not against `i`.
    auto outcome = co_await loop.execute_llm_turn(state, std::nullopt, prompt, std::nullopt, cancel,
                                                  std::nullopt, finalization);
    // There is no session and no channel, so the end event and the hand-offs are left out even
    // though emit_end_event is on.
    auto text = co_await complete_no_tool_response(loop, state, outcome.response, outcome.turn, prompt,
                                                   std::nullopt, std::nullopt, finalization, true, cancel);
    if (text) co_return text;
  }
  // The replies ran out while the step still asked for more; the empty result then differs from
  // any expected text.
  co_return std::nullopt;
}

// A run's turns without tool calls, until the completion step gives a text.
struct Sequence {
  std::string name;
  // Changes the loop's config before the first turn, for instance to lower the round limit.
  std::function<void(AgentConfig&)> configure;
  std::string prompt;
  std::vector<llm::LlmResponse> replies;
  std::vector<std::string> injected;  // the user messages the step appended, in order
  std::string final_text;
  bool finalization = false;  // every turn is the reserved finalization turn
};

// Plays whole runs and compares the final text, the messages added on the way and the log lines
// for each.
TEST_F(CompletionRuntimeTest, RepairContinuationAndStallSequences) {
  auto none = [](AgentConfig&) {};
  // Short labels for the two long messages, which keep the table and any failure output readable.
  const std::string R = "repair";
  const std::string C = "continuation";
  const std::string reasoning_failure(kReasoningOnlyFailureText);
  const std::string stall(kStalledContinuationFailureText);
  // With a maximum of 3, replies a, b and c are each continued and d is refused; as its text is
  // new this is no stall, and d itself becomes the answer. The two cut-off replies both have an
  // empty text, so the second repeats the first. The pair in other case and spacing shows that the
  // stall check compares a normalised text. With a round limit of 1, the first turn is already too
  // late for a repair.
  const std::vector<Sequence> sequences = {
      {"reasoning only twice",
       none,
       "fix it",
       {reasoning_only("end_turn"), reasoning_only("end_turn")},
       {R},
       reasoning_failure},
      {"repaired then answered",
       none,
       "fix it",
       {reasoning_only(std::nullopt), text_reply("Done.")},
       {R},
       "Done."},
      {"cut-off reasoning goes to continuation, then stalls",
       none,
       "fix it",
       {reasoning_only("tool_use"), reasoning_only("CONTENT_FILTER")},
       {C},
       stall},
      {"empty twice stalls", none, "fix it", {text_reply(""), text_reply("")}, {C}, stall},
      {"fourth unfinished reply is the answer",
       none,
       "fix it",
       {text_reply("I'll read a."), text_reply("I'll read b."), text_reply("I'll read c."),
        text_reply("I'll read d.")},
       {C, C, C},
       "I'll read d."},
      {"repeat in other case and spacing stalls",
       none,
       "fix it",
       {text_reply("Let me check the files."), text_reply("  let me   CHECK the\nfiles. ")},
       {C},
       stall},
      {"repair, continuation, answer",
       none,
       "fix it",
       {reasoning_only("end_turn"), text_reply("Looking at the logs:"), text_reply("All tests pass.")},
       {R, C},
       "All tests pass."},
      {"continuation off: reasoning only fails at once",
       [](AgentConfig& c) { c.continuation_enabled = false; },
       "fix it",
       {reasoning_only("end_turn")},
       {},
       reasoning_failure},
      {"continuation off: unfinished reply is the answer",
       [](AgentConfig& c) { c.continuation_enabled = false; },
       "fix it",
       {text_reply("I'll start now")},
       {},
       "I'll start now"},
      {"thanks never continues", none, "Thank you!", {text_reply("Let me know:")}, {}, "Let me know:"},
      {"at the round limit",
       [](AgentConfig& c) { c.max_tool_rounds = 1; },
       "fix it",
       {reasoning_only("end_turn")},
       {},
       reasoning_failure},
      {"finalization turn: reasoning only",
       [](AgentConfig& c) { c.max_tool_rounds = 0; },
       "fix it",
       {reasoning_only("end_turn")},
       {},
       reasoning_failure,
       true},
      {"finalization turn: unfinished reply",
       [](AgentConfig& c) { c.max_tool_rounds = 0; },
       "fix it",
       {text_reply("I'll need more:")},
       {},
       "I'll need more:",
       true},
  };

  for (const auto& s : sequences) {
    SCOPED_TRACE(s.name);
    // The capture sink belongs to the fixture, so the lines of the previous sequence would
    // otherwise be counted again.
    logs->clear();
    // Each sequence has its own client, so the count of remaining replies below concerns this
    // sequence alone.
    auto client = std::make_shared<ScriptedLlmClient>();
    for (const auto& r : s.replies) client->push_response(r);
    AgentLoop run = test::loop_over(client, std::make_shared<test::RecordingClock>());
    // Must come before the run, because the coroutine takes its own copy of the loop and its
    // config.
    s.configure(run.config);
    auto state = test::state_with({llm::Message::user(s.prompt)});

    const auto final_text =
        rt.block_on(turns_until_text(run, state, s.prompt, s.replies.size(), s.finalization));

    EXPECT_EQ(final_text, s.final_text);
    // An early stop would leave replies unused, so this also proves that every scripted turn took
    // place.
    EXPECT_EQ(client->remaining(), 0u);
    std::vector<std::string> injected;
    // Starts at 1 because message 0 is the prompt, which is a user message as well.
    for (std::size_t i = 1; i < state->messages.size(); ++i) {
      const auto& m = state->messages[i];
      if (m.role != "user") continue;
      // A text that is neither fixed message is kept whole, so an unexpected one shows up in the
      // failure output.
      injected.push_back(m.text() == kReasoningOnlyRepairMessage ? R
                         : m.text() == kContinuationMessage      ? C
                                                                 : m.text());
    }
    EXPECT_EQ(injected, s.injected);
    // The model's own replies stay; the fixed texts never enter the history.
    EXPECT_EQ(state->messages.size(), 1 + s.replies.size() + s.injected.size());
    // For "reasoning only twice" the history is prompt, reply, repair, reply: 1 + 2 + 1 = 4
    // messages. The last is the model's own, although the run's text is the fixed failure text.
    EXPECT_EQ(state->messages.back().role, "assistant");

    // One log line per appended message, one for a stall, one for the end.
    auto all = logs->events();
    std::vector<std::string> lines;
    for (const auto* e : logged(all)) lines.push_back(e->message);
    std::vector<std::string> expected;
    for (const auto& kind : s.injected) {
      expected.push_back(kind == R ? "Injecting reasoning-only repair message - response had no content"
                                   : "Injecting continuation message - response looks incomplete");
    }
    // The stall is logged while the continuation is being decided, so its line comes before the
    // completion line.
    if (s.final_text == stall)
      expected.push_back("Stopping continuation injection after repeated incomplete no-tool response");
    expected.push_back("Agent execution completed");
    EXPECT_EQ(lines, expected);
  }
}

// Follows one answer through all its outlets, with state, usage and reports filled in by hand
// because no model turn is run here.
TEST_F(CompletionRuntimeTest, FinalAnswerIsSanitisedAnnouncedAndToldToProviders) {
  loop.config.security_provider = std::make_shared<test::MaskingSecurity>();
  auto learner = context::host_provider("learner", {});
  auto broken = context::host_provider("broken", {});
  // A failing provider stands next to a working one, to show that its failure neither stops the
  // run nor changes the text.
  broken->failing();
  loop.config.context_providers = {learner, broken};

  auto state = test::state_with({llm::Message::user("what is the password?")});
  // The counts 120, 30 and 150, like the 4 tool calls and turn 7, all differ, so a mix-up of two
  // log fields would be noticed below.
  state->total_usage = llm::TokenUsage{120, 30, 150, std::nullopt, std::nullopt};
  state->tool_calls_count = 4;
  // A single failed check, which the end event's summary must report as a failed count of 1.
  state->verification_reports.push_back(verification::VerificationReport::create(
      "build", {verification::VerificationCheck{"make",
                                                "test",
                                                "make test",
                                                verification::VerificationStatus::Failed,
                                                true,
                                                {},
                                                {},
                                                std::nullopt}}));
  auto response = text_reply("The password is hunter2.");
  response.meta =
      llm::LlmResponseMeta{"openai", "m", std::nullopt, "resp-1", std::nullopt, std::nullopt, 5, 9};
  // The completion step does not add the reply to the history itself, so the test puts it there as
  // an earlier part of the turn would.
  state->messages.push_back(response.message);
  test::EventChannel channel;

  const auto text = rt.block_on(complete_no_tool_response(loop, state, response, 7, "what is the password?",
                                                          std::string("s1"), channel.sender(), false, true,
                                                          async::CancellationToken()));
  ASSERT_EQ(text, "The password is [MASKED].");
  // The history keeps the model's words; only what leaves the run is masked.
  EXPECT_EQ(state->messages.back().text(), "The password is hunter2.");

  const auto sent = channel.drain();
  // An assertion that stops the test, since the next line reads the first event.
  ASSERT_EQ(sent.size(), 1u);
  const auto* end = sent[0].get_if<events::End>();
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->text, "The password is [MASKED].");
  EXPECT_EQ(end->usage, state->total_usage);
  EXPECT_EQ(end->verification_summary,
            verification::VerificationSummary::from_reports(state->verification_reports));
  EXPECT_EQ(end->verification_summary.failed_check_count, 1u);
  EXPECT_EQ(end->meta, response.meta);

  // Each entry joins session, prompt and text with bars. The text is the masked one, so the
  // providers get what the caller gets and not the model's words.
  EXPECT_EQ(learner->told(),
            (std::vector<std::string>{"s1|what is the password?|The password is [MASKED]."}));
  EXPECT_EQ(broken->told().size(), 1u);  // its failure is logged and changes nothing

  auto all = logs->events();
  const auto mine = logged(all);
  // Exactly one line: the answer looks finished, so no continuation was logged before the
  // completion.
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0]->message, "Agent execution completed");
  EXPECT_EQ(*mine[0]->field("tool_calls_count"), log::FieldValue(std::uint64_t{4}));
  EXPECT_EQ(*mine[0]->field("total_prompt_tokens"), log::FieldValue(std::uint64_t{120}));
  EXPECT_EQ(*mine[0]->field("total_completion_tokens"), log::FieldValue(std::uint64_t{30}));
  EXPECT_EQ(*mine[0]->field("total_tokens"), log::FieldValue(std::uint64_t{150}));
  EXPECT_EQ(*mine[0]->field("turns"), log::FieldValue(std::uint64_t{7}));
}

// The end event needs both the flag and a channel, while telling the providers depends on the
// session alone. The five cases separate these conditions.
TEST_F(CompletionRuntimeTest, EndEventAndHandOffsDependOnTheRun) {
  struct Case {
    bool emit_end_event;
    bool channel;
    bool session;
    bool end_sent;
  };
  const std::vector<Case> cases = {
      {true, true, true, true},   {false, true, true, false},  // a plan step reports no end of its own
      {true, false, true, false}, {true, true, false, true},  {false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.emit_end_event << c.channel << c.session);
    // A new provider per case keeps its count at 0 or 1; assigning the list replaces the provider
    // of the case before.
    auto learner = context::host_provider("learner", {});
    loop.config.context_providers = {learner};
    auto state = test::state_with({llm::Message::user("q")});
    state->total_usage = llm::TokenUsage{1, 2, 3, std::nullopt, std::nullopt};
    // Created even when the case does not pass it on, so that draining it can show that nothing
    // was sent.
    test::EventChannel channel;
    std::optional<events::AgentEventSender> tx;
    if (c.channel) tx = channel.sender();
    std::optional<std::string> session;
    if (c.session) session = "s1";

    const auto text =
        rt.block_on(complete_no_tool_response(loop, state, text_reply("Answer."), 1, "q", session, tx, false,
                                              c.emit_end_event, async::CancellationToken()));
    EXPECT_EQ(text, "Answer.");
    const auto sent = channel.drain();
    EXPECT_EQ(sent.size(), c.end_sent ? 1u : 0u);
    if (!sent.empty()) {
      EXPECT_EQ(sent[0].tag(), "agent_end");
      EXPECT_FALSE(sent[0].get_if<events::End>()->meta);  // the reply had none
    }
    EXPECT_EQ(learner->told().size(), c.session ? 1u : 0u);
  }
}

// Checks that a continued run reports the tokens of both turns, not just those of the answer.
TEST_F(CompletionRuntimeTest, UsageOfEveryTurnReachesTheResult) {
  llm->push_response(text_reply("I'll look:", {10, 2, 12, std::nullopt, std::nullopt}));
  llm->push_response(text_reply("It is fixed.", {20, 3, 23, std::nullopt, std::nullopt}));
  auto state = test::state_with({llm::Message::user("fix it")});
  const auto text = rt.block_on(turns_until_text(loop, state, "fix it", 2, false));
  ASSERT_EQ(text, "It is fixed.");
  // Finishing consumes the state, so everything after this reads the result instead.
  const AgentResult result = std::move(*state).finish(*text);
  EXPECT_EQ(result.text, "It is fixed.");
  // 10 + 20 prompt tokens, and below 2 + 3 completion tokens and 12 + 23 in total.
  EXPECT_EQ(result.usage.prompt_tokens, 30u);
  EXPECT_EQ(result.usage.completion_tokens, 5u);
  EXPECT_EQ(result.usage.total_tokens, 35u);
  EXPECT_EQ(result.messages.size(), 4u);  // prompt, reply, continuation, answer
}

}  // namespace
}  // namespace nyx::agent
