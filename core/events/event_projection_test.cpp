/*
 * Checks what each event kind puts into AgentEventProjectionV1 and what malformed payloads leave
 * out. projection_rows pairs one event of every kind with a Lifted record of the expected fields;
 * the first test projects each event through try_from, and expect_lifted compares the result field
 * by field. Payloads that a typed event could not hold, such as a fractional turn, go through
 * project_payload, which builds the envelope from JSON text and calls from directly.
 */
#include "core/events/event_projection.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/verification/summary.hpp"

namespace nyx::events {
namespace {

using json::Value;
using Projection = AgentEventProjectionV1;

// The host fields a projection must carry; every field not named is absent.
struct Lifted {
  // Rows name their fields with designated initializers, which C++ requires in declaration order,
  // so moving a member here can break the rows that name it. The empty defaults make an unnamed
  // field expect absence, which expect_lifted then checks.
  std::optional<std::string> text = {};
  std::optional<std::string> tool_name = {};
  std::optional<std::string> tool_id = {};
  std::optional<std::string> tool_output = {};
  std::optional<std::int32_t> exit_code = {};
  std::optional<std::uint64_t> turn = {};
  std::optional<std::string> prompt = {};
  std::optional<std::string> error = {};
  std::optional<std::uint64_t> total_tokens = {};
  std::optional<std::string> verification_summary_json = {};
  std::optional<std::string> verification_summary_text = {};
  std::optional<std::string> error_kind_json = {};
  // True by default, as 33 of the 44 rows expect the payload text; the 11 others set it to false.
  bool data = true;  // data == payload_json
};

struct ProjectionRow {
  AgentEvent event;
  Lifted lifted;
};

// The third number, 15, is the total that the TurnEnd and End rows expect in total_tokens.
llm::TokenUsage projection_usage() { return llm::TokenUsage{10, 5, 15, std::nullopt, std::nullopt}; }

// Sets distinct counts, 3 reports, 5 required and 2 failed checks, so a mix-up in the formatted
// sentence would show. The two counts left unset appear as 0 in the JSON that projection_rows
// expects.
verification::VerificationSummary failed_summary() {
  verification::VerificationSummary s;
  s.status = verification::VerificationStatus::Failed;
  s.report_count = 3;
  s.required_check_count = 5;
  s.failed_check_count = 2;
  s.failed_subjects = {"api", "web"};
  return s;
}

planning::ExecutionPlan one_step_plan() {
  planning::ExecutionPlan p;
  p.goal = "ship";
  p.steps = {planning::Task::create("s1", "write it")};
  p.estimated_steps = 1;
  return p;
}

// One row per kind, in the order of AgentEvent's indexes; a new kind needs its row at the matching
// place, or the first test stops. An empty second brace expects nothing lifted but data still
// present. The ToolEnd row carries exit code -1 and the SubagentEnd row success false, which must
// give 1, so both sources of exit_code are covered.
std::vector<ProjectionRow> projection_rows() {
  planning::AgentGoal goal{"ship", {"tests pass"}, 0.5f, false, 1700000000, std::nullopt};
  const std::string summary_json =
      R"({"failed_check_count":2,"failed_subjects":["api","web"],"pending_required_check_count":0,)"
      R"("report_count":3,"required_check_count":5,"residual_risk_count":0,"status":"failed"})";
  return {
      {Start{"fix the bug"}, {.prompt = "fix the bug", .data = false}},
      {AgentModeChanged{"plan", "planner", "plans first"}, {}},
      {TurnStart{3}, {.turn = 3, .data = false}},
      {TextDelta{"Hel"}, {.text = "Hel", .data = false}},
      {ReasoningDelta{"hmm"}, {.text = "hmm", .data = false}},
      {ToolStart{"c1", "read"}, {.tool_name = "read", .tool_id = "c1", .data = false}},
      {ToolInputDelta{"c1", "{\"pa"}, {.text = "{\"pa", .tool_id = "c1", .data = false}},
      {ToolExecutionStart{"c1", "read", Value{{"path", "a"}}}, {.tool_name = "read", .tool_id = "c1"}},
      {ToolEnd{"c1", "read", std::nullopt, "no such file", -1, std::nullopt, ToolErrorKind::NotFound{"a"}},
       {.tool_name = "read",
        .tool_id = "c1",
        .tool_output = "no such file",
        .exit_code = -1,
        .error_kind_json = R"({"path":"a","type":"not_found"})"}},
      {ToolOutputDelta{"c1", "bash", "line\n"},
       {.text = "line\n", .tool_name = "bash", .tool_id = "c1", .data = false}},
      {TurnEnd{3, projection_usage()}, {.turn = 3, .total_tokens = 15, .data = false}},
      {End{"done", projection_usage(), failed_summary(), std::nullopt},
       {.text = "done",
        .total_tokens = 15,
        .verification_summary_json = summary_json,
        .verification_summary_text =
            "Verification failed: 2 failed checks across subjects: api, web. 3 reports, 5 required checks.",
        .data = false}},
      {Error{"boom"}, {.error = "boom", .data = false}},
      {ConfirmationRequired{"c2", "bash", Value::object(), 30000}, {.tool_name = "bash", .tool_id = "c2"}},
      {ConfirmationReceived{"c2", false, std::nullopt}, {.tool_id = "c2"}},
      {ConfirmationTimeout{"c2", "rejected"}, {.tool_id = "c2"}},
      {ExternalTaskPending{"t1", "s1", queue::SessionLane::Execute, "tool", Value::object(), 60000}, {}},
      {ExternalTaskCompleted{"t1", "s1", true}, {}},
      {PermissionDenied{"c3", "write", Value::object(), "outside"}, {.tool_name = "write", .tool_id = "c3"}},
      {ContextResolving{{"memory"}}, {}},
      {ContextResolved{3, 1200}, {}},
      {CommandDeadLettered{"cmd1", "tool", "execute", "gave up", 3}, {}},
      {CommandRetry{"cmd1", "tool", "execute", 2, 500}, {}},
      {QueueAlert{"warn", "depth", "deep"}, {}},
      {TaskUpdated{"s1", one_step_plan().steps}, {}},
      {MemoryStored{"m1", "episodic", 0.85f, {"tool"}}, {}},
      {MemoryRecalled{"m1", "remember", 0.25f}, {}},
      {MemoriesSearched{std::nullopt, {}, 0}, {}},
      {MemoryCleared{"working", 4}, {}},
      {SubagentStart{"t2", "w1", "s1", "explorer", "look around", 7},
       {.text = "w1", .tool_name = "explorer", .tool_id = "t2", .prompt = "look around"}},
      {SubagentProgress{"t2", "w1", "running", Value::object()}, {.text = "w1: running", .tool_id = "t2"}},
      {SubagentEnd{"t2", "w1", "explorer", "found it", false, 9},
       {.text = "w1", .tool_name = "explorer", .tool_id = "t2", .tool_output = "found it", .exit_code = 1}},
      {PlanningStart{"plan this"}, {.prompt = "plan this", .data = false}},
      {PlanningEnd{one_step_plan(), 1}, {}},
      {StepStart{"s1", "write it", 1, 2}, {}},
      {StepEnd{"s1", planning::TaskStatus::Completed, 1, 2}, {}},
      {GoalExtracted{goal}, {}},
      {GoalProgress{"ship", 0.5f, 1, 2}, {}},
      {GoalAchieved{"ship", 2, 5}, {}},
      {ContextCompacted{"s1", 40, 8, 0.9f, std::nullopt}, {}},
      {PersistenceFailed{"s1", "save", "disk full"}, {}},
      {BudgetThresholdHit{"tokens", "soft", 900.5, 1000.0, std::nullopt}, {}},
      {PassivationRequested{"idle", std::nullopt}, {}},
      {PeerInvocation{"s9", std::nullopt, std::nullopt}, {}},
  };
}

// Compares each lifted field, so a value that lands in a field the row did not name also fails.
// version, type, payload and metadata are left to the caller.
void expect_lifted(const Projection& p, const Lifted& want) {
  EXPECT_EQ(p.text, want.text);
  EXPECT_EQ(p.tool_name, want.tool_name);
  EXPECT_EQ(p.tool_id, want.tool_id);
  EXPECT_EQ(p.tool_output, want.tool_output);
  EXPECT_EQ(p.exit_code, want.exit_code);
  EXPECT_EQ(p.turn, want.turn);
  EXPECT_EQ(p.prompt, want.prompt);
  EXPECT_EQ(p.error, want.error);
  EXPECT_EQ(p.total_tokens, want.total_tokens);
  EXPECT_EQ(p.verification_summary_json, want.verification_summary_json);
  EXPECT_EQ(p.verification_summary_text, want.verification_summary_text);
  EXPECT_EQ(p.error_kind_json, want.error_kind_json);
  if (want.data) {
    EXPECT_EQ(p.data, p.payload_json);
  } else {
    EXPECT_EQ(p.data, std::nullopt);
  }
}

TEST(AgentEventProjectionV1, EveryKindLiftsItsHostFields) {
  const auto rows = projection_rows();
  // Must hold before the loop, which indexes kAgentEventTypesV1 by row number; a surplus row would
  // read past its end.
  ASSERT_EQ(rows.size(), AgentEvent::kKindCount);
  std::size_t without_data = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Stops at the first misplaced row, since the checks below would compare it with another
    // kind's name.
    ASSERT_EQ(row.event.index(), i) << "rows follow the fixed order of kinds";
    SCOPED_TRACE(std::string(row.event.tag()));
    const Projection p = Projection::try_from(row.event);
    EXPECT_EQ(p.version, 1);
    EXPECT_EQ(p.type, kAgentEventTypesV1[i]);
    // The payload is the event's value without "type"; its text lists keys in byte order.
    Value expected_payload = row.event.to_value();
    expected_payload.erase("type");
    EXPECT_EQ(p.payload, expected_payload);
    EXPECT_EQ(p.payload_json, json::to_string(expected_payload));
    EXPECT_EQ(p.metadata, std::nullopt);
    EXPECT_EQ(p.metadata_json, std::nullopt);
    expect_lifted(p, row.lifted);
    if (!row.lifted.data) ++without_data;
  }
  // Matches the size of kKindsWithoutData; moving a kind in or out of that list means changing its
  // row and this number together.
  EXPECT_EQ(without_data, 11u);
}

TEST(AgentEventProjectionV1, MemoryStoredCarriesOnlyData) {
  // 0.85 has no exact float form; as a double it prints as 0.8500000238418579, so the text shows
  // more digits than the event was given.
  const Projection p = Projection::try_from(MemoryStored{"m1", "episodic", 0.85f, {"tool", "failure"}});
  // Members in key order, the f32 widened as in every generic value.
  EXPECT_EQ(
      p.payload_json,
      R"({"importance":0.8500000238418579,"memory_id":"m1","memory_type":"episodic","tags":["tool","failure"]})");
  EXPECT_EQ(p.data, p.payload_json);
  expect_lifted(p, {});
}

// Skips AgentEvent and its writer, so type and payload need not fit any real kind. payload must be
// parseable JSON; the version is 1 and metadata is absent.
Projection project_payload(std::string_view type, std::string_view payload) {
  return Projection::from(EventEnvelopeV1{1, std::string(type), json::parse(payload), std::nullopt});
}

TEST(AgentEventProjectionV1, MembersOfTheWrongShapeLeaveFieldsAbsent) {
  // 2147483648 is one past the int32 maximum and is dropped, while -2147483648 is exactly the
  // minimum and is kept. 3.0 is whole but parsed as a float, so it is dropped too.
  EXPECT_EQ(project_payload("tool_end", R"({"exit_code":2147483648})").exit_code, std::nullopt);
  EXPECT_EQ(project_payload("tool_end", R"({"exit_code":-2147483648})").exit_code, INT32_MIN);
  EXPECT_EQ(project_payload("tool_end", R"({"exit_code":-1})").exit_code, -1);
  EXPECT_EQ(project_payload("tool_end", R"({"exit_code":3.0})").exit_code, std::nullopt);
  EXPECT_EQ(project_payload("tool_end", R"({"error_kind":null})").error_kind_json, std::nullopt);
  EXPECT_EQ(project_payload("tool_end", R"({"error_kind":"odd"})").error_kind_json, R"("odd")");
  // Members are read one by one: a numeric id and a null name do not stop output, and an empty
  // string is present, not absent.
  EXPECT_EQ(project_payload("tool_end", R"({"id":7,"name":null,"output":""})").tool_output, "");
  EXPECT_EQ(project_payload("tool_end", R"({"id":7,"name":null})").tool_id, std::nullopt);

  EXPECT_EQ(project_payload("turn_start", R"({"turn":-1})").turn, std::nullopt);
  EXPECT_EQ(project_payload("turn_start", R"({"turn":2.5})").turn, std::nullopt);
  // 1e2 equals 100, but the exponent makes it a float, which turn does not accept. The next two
  // values are the uint64 maximum, kept, and one more, dropped.
  EXPECT_EQ(project_payload("turn_start", R"({"turn":1e2})").turn, std::nullopt);
  EXPECT_EQ(project_payload("turn_start", R"({"turn":18446744073709551615})").turn, UINT64_MAX);
  EXPECT_EQ(project_payload("turn_start", R"({"turn":18446744073709551616})").turn, std::nullopt);

  // Absent for three reasons: a negative total, a usage that is an array, and no usage at all.
  EXPECT_EQ(project_payload("turn_end", R"({"usage":{"total_tokens":-3}})").total_tokens, std::nullopt);
  EXPECT_EQ(project_payload("turn_end", R"({"usage":[15]})").total_tokens, std::nullopt);
  EXPECT_EQ(project_payload("agent_end", R"({"text":"x"})").total_tokens, std::nullopt);

  // null is a present member, so its JSON text is kept and only the readable sentence is missing.
  // The partial summary below, with a status alone, ends the same way.
  const Projection null_summary = project_payload("agent_end", R"({"verification_summary":null})");
  EXPECT_EQ(null_summary.verification_summary_json, "null");
  EXPECT_EQ(null_summary.verification_summary_text, std::nullopt);
  const Projection partial = project_payload("agent_end", R"({"verification_summary":{"status":"passed"}})");
  EXPECT_EQ(partial.verification_summary_json, R"({"status":"passed"})");
  EXPECT_EQ(partial.verification_summary_text, std::nullopt);
  EXPECT_EQ(project_payload("agent_end", R"({"text":"x"})").verification_summary_json, std::nullopt);

  // Only a real boolean counts: true gives 0, while the string yes gives no exit code rather than
  // a success or failure.
  EXPECT_EQ(project_payload("subagent_end", R"({"success":true})").exit_code, 0);
  EXPECT_EQ(project_payload("subagent_end", R"({"success":"yes"})").exit_code, std::nullopt);
  EXPECT_EQ(project_payload("subagent_end", R"({})").exit_code, std::nullopt);
  // status is missing, so text is not half built from the session, yet tool_id is still lifted.
  const Projection progress = project_payload("subagent_progress", R"({"task_id":"t","session_id":"w"})");
  EXPECT_EQ(progress.tool_id, "t");
  EXPECT_EQ(progress.text, std::nullopt);

  // A kind no host knows is projected with its payload text and nothing lifted.
  const Projection unknown = project_payload("from_the_future", R"({"text":"x"})");
  EXPECT_EQ(unknown.text, std::nullopt);
  EXPECT_EQ(unknown.data, R"({"text":"x"})");
}

}  // namespace
}  // namespace nyx::events
