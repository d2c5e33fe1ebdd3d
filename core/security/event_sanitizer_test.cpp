/*
 * Compares whole events before and after sanitizing to see which texts change and which are
 * copied. Three tests use WrappingProvider, whose "R(...)" shows that a text was redacted and that
 * it was redacted once; the last uses the default provider to see its patterns applied inside
 * JSON. The first test runs over default-built events of every kind and looks only at top-level
 * JSON members; the tests after it fill in optional, list and nested members by hand.
 */
#include "core/security/event_sanitizer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json/writer.hpp"
#include "core/security/default_security_provider.hpp"
#include "core/security/security_test_support.hpp"

namespace nyx::security {
namespace {

using namespace events;

using test::WrappingProvider;

// One default-built event per alternative of the variant, in index order, so a new kind enters the
// first test without being listed. Each alternative must be default-constructible for this to
// compile.
template <std::size_t... I>
std::vector<AgentEvent> default_events(std::index_sequence<I...>) {
  return {AgentEvent(std::variant_alternative_t<I, AgentEvent::Variant>{})...};
}

// Every kind, default-built: the top-level members whose text changes. A
// kind that is missing here must change nothing.
TEST(EventSanitizer, RedactsTheTextMembersOfEveryKind) {
  // Keyed by event tag, with the JSON keys expected to differ. An unset optional or an empty list
  // gives the provider nothing to wrap, so texts held that way cannot show up here; the next test
  // covers them.
  const std::map<std::string, std::set<std::string>> redacted = {
      {"agent_start", {"prompt"}},
      {"agent_mode_changed", {"description"}},
      {"text_delta", {"text"}},
      {"reasoning_delta", {"text"}},
      {"tool_input_delta", {"delta"}},
      {"tool_end", {"output"}},
      {"tool_output_delta", {"delta"}},
      {"agent_end", {"text"}},
      {"error", {"message"}},
      {"permission_denied", {"reason"}},
      {"command_dead_lettered", {"error"}},
      {"queue_alert", {"message"}},
      {"memory_recalled", {"content"}},
      {"subagent_start", {"description"}},
      {"subagent_progress", {"status"}},
      {"subagent_end", {"output"}},
      {"planning_start", {"prompt"}},
      {"planning_end", {"plan"}},
      {"step_start", {"description"}},
      {"goal_extracted", {"goal"}},
      {"goal_progress", {"goal"}},
      {"goal_achieved", {"goal"}},
      {"persistence_failed", {"error"}},
      {"passivation_requested", {"reason"}},
  };
  // Turns even "" into "R()", so a default-built, empty text member still differs afterwards. A
  // provider that left empty text alone would make every change invisible here.
  WrappingProvider provider;
  const auto all = default_events(std::make_index_sequence<AgentEvent::kKindCount>());
  // Pins the number of kinds: adding one to the variant fails here until the number, and if needed
  // the table above, is brought up to date.
  ASSERT_EQ(all.size(), 44u);
  for (const auto& event : all) {
    SCOPED_TRACE(std::string(event.tag()));
    const AgentEvent out = sanitize_agent_event(provider, event);
    EXPECT_EQ(out.index(), event.index());
    // Going through JSON lets the members be compared by key without naming each event type. A
    // change deeper down counts under its top-level key, so a redacted goal inside a plan is
    // reported as "plan".
    const json::Value before = event.to_value();
    const json::Value after = out.to_value();
    std::set<std::string> changed;
    for (const auto& [key, value] : before.items()) {
      if (after.at(key) != value) changed.insert(key);
    }
    const auto it = redacted.find(std::string(event.tag()));
    // Set equality works both ways: a text left unredacted fails, and so does a member changed
    // without being in the table.
    EXPECT_EQ(changed, it == redacted.end() ? std::set<std::string>{} : it->second);
  }
}

// Each case states the complete expected event, so equality also proves that the members not
// wrapped, such as the tool "bash" or the report count 3, came through unchanged.
TEST(EventSanitizer, NestedOptionalAndListMembers) {
  WrappingProvider p;
  struct Case {
    const char* name;
    AgentEvent in, out;
  };
  // The expected value starts as a copy and only the redacted members are overwritten, so id and
  // tool must stay equal. The same scheme serves the end event, the plan and the goal below.
  planning::Task step = planning::Task::create("s1", "do");
  step.success_criteria = "done";
  step.tool = "bash";
  planning::Task step_out = step;
  step_out.content = "R(do)";
  step_out.success_criteria = "R(done)";

  End end;
  end.text = "t";
  end.verification_summary.pending_subjects = {"a", "b"};
  end.verification_summary.failed_subjects = {"c"};
  end.verification_summary.report_count = 3;
  // The optional must be engaged before its members can be set. Inside it the URL is free text and
  // gets wrapped, while the provider name stays.
  end.meta = llm::LlmResponseMeta{};
  end.meta->request_url = "https://x";
  end.meta->provider = "openai";
  End end_out = end;
  end_out.text = "R(t)";
  end_out.verification_summary.pending_subjects = {"R(a)", "R(b)"};
  end_out.verification_summary.failed_subjects = {"R(c)"};
  end_out.meta->request_url = "R(https://x)";

  // Two equal steps show that the redaction reaches beyond the first element; required_tools holds
  // names and is kept.
  planning::ExecutionPlan plan;
  plan.goal = "g";
  plan.steps = {step, step};
  plan.required_tools = {"bash"};
  planning::ExecutionPlan plan_out = plan;
  plan_out.goal = "R(g)";
  plan_out.steps = {step_out, step_out};

  planning::AgentGoal goal;
  goal.description = "d";
  goal.success_criteria = {"x", "y"};
  planning::AgentGoal goal_out = goal;
  goal_out.description = "R(d)";
  goal_out.success_criteria = {"R(x)", "R(y)"};

  // A confirmation without a reason must keep its empty optional: turning it into "R()" would make
  // a missing reason look like a given one.
  const std::vector<Case> cases = {
      {"tool input keeps its id", ToolInputDelta{"id1", "x"}, ToolInputDelta{"id1", "R(x)"}},
      {"confirmation reason", ConfirmationReceived{"t", true, "why"},
       ConfirmationReceived{"t", true, "R(why)"}},
      {"confirmation without reason", ConfirmationReceived{"t", false, std::nullopt},
       ConfirmationReceived{"t", false, std::nullopt}},
      {"search query and tags", MemoriesSearched{"q", {"a", "b"}, 2},
       MemoriesSearched{"R(q)", {"R(a)", "R(b)"}, 2}},
      {"stored tags", MemoryStored{"m", "fact", 0.5f, {"k"}}, MemoryStored{"m", "fact", 0.5f, {"R(k)"}}},
      {"budget message", BudgetThresholdHit{"tokens", "warn", 1.0, 2.0, "m"},
       BudgetThresholdHit{"tokens", "warn", 1.0, 2.0, "R(m)"}},
      {"compaction summary", ContextCompacted{"s", 10, 2, 0.9f, "sum"},
       ContextCompacted{"s", 10, 2, 0.9f, "R(sum)"}},
      {"task steps", TaskUpdated{"s", {step, step}}, TaskUpdated{"s", {step_out, step_out}}},
      {"end", end, end_out},
      {"plan", PlanningEnd{plan, 2}, PlanningEnd{plan_out, 2}},
      {"goal", GoalExtracted{goal}, GoalExtracted{goal_out}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_agent_event(p, c.in), c.out);
  }
}

// What decides is the member's type, not its look: the status "409" is text and becomes "R(409)",
// while the timeout 1500, the partial failure counts and the rate limit 7 are numbers and stay.
TEST(EventSanitizer, ToolErrorKindsRedactTheirTextsOnly) {
  WrappingProvider p;
  using K = events::ToolErrorKind;
  const std::vector<std::pair<K, K>> cases = {
      {K::VersionConflict{"p", "v1", "v2"}, K::VersionConflict{"R(p)", "R(v1)", "R(v2)"}},
      {K::VersionConflict{"p", "v1", std::nullopt}, K::VersionConflict{"R(p)", "R(v1)", std::nullopt}},
      {K::RemoteGitConflict{"409", "m"}, K::RemoteGitConflict{"R(409)", "R(m)"}},
      {K::NotFound{"p"}, K::NotFound{"R(p)"}},
      {K::InvalidArgument{"m"}, K::InvalidArgument{"R(m)"}},
      {K::Unsupported{"m"}, K::Unsupported{"R(m)"}},
      {K::Timeout{"op", 1500}, K::Timeout{"R(op)", 1500}},
      {K::Cancelled{"op"}, K::Cancelled{"R(op)"}},
      {K::PartialFailure{1, 2}, K::PartialFailure{1, 2}},
      {K::RateLimited{7}, K::RateLimited{7}},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.debug_text());
    // The error kind travels inside a ToolEnd, with arguments and metadata unset; both must still
    // be unset afterwards, and the output "o" is wrapped whatever the kind.
    ToolEnd e{"id", "bash", std::nullopt, "o", 1, std::nullopt, in};
    const AgentEvent got = sanitize_agent_event(p, e);
    EXPECT_EQ(*got.get_if<ToolEnd>(), (ToolEnd{"id", "bash", std::nullopt, "R(o)", 1, std::nullopt, out}));
  }
}

// With the real provider: keys and numbers stay, strings at any depth go.
TEST(EventSanitizer, JsonKeysAndNumbersAreNeverRedacted) {
  DefaultSecurityProvider p;
  // The same digits appear in two roles. "123-45-6789" is replaced as a value but survives as a
  // key, and the card number is replaced as the string "card_text" but survives as the number
  // "card".
  const json::Value args = json::Value::parse(
      R"({"path":"123-45-6789","123-45-6789":1,"card":4111111111111111,"card_text":"4111111111111111",)"
      R"("nested":[{"mail":"a@b.io"},true,null,2.5]})");
  // Arguments and metadata are both JSON and the output is plain text, so one event exercises the
  // JSON walk twice and the direct text path once.
  ToolEnd e{"t1", "read", args, "found 123-45-6789", 0, json::Value{{"x", "a@b.io"}}, std::nullopt};
  const AgentEvent out = sanitize_agent_event(p, e);
  const auto& got = *out.get_if<ToolEnd>();
  EXPECT_EQ(got.output, "found [REDACTED:SSN]");
  EXPECT_EQ(*got.args,
            json::Value::parse(
                R"({"path":"[REDACTED:SSN]","123-45-6789":1,"card":4111111111111111,)"
                R"("card_text":"[REDACTED:CC]","nested":[{"mail":"[REDACTED:EMAIL]"},true,null,2.5]})"));
  EXPECT_EQ(*got.metadata, (json::Value{{"x", "[REDACTED:EMAIL]"}}));
  EXPECT_EQ(got.id, "t1");
  EXPECT_EQ(got.name, "read");
}

}  // namespace
}  // namespace nyx::security
