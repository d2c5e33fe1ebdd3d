/*
 * Pins the JSON form of AgentEvent: the members each kind writes and their order, what is left out
 * or written as null, and which input is read or refused with which message. full_fixtures
 * supplies one event per kind, its order matched against index() and kAgentEventTags, while
 * expected_keys holds the member names by tag. The first three tests start from event values, the
 * last two from text that read_outcome turns into one comparable string. Expected texts are exact,
 * so rewording an error message fails here too.
 */
#include "core/events/agent_event.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"

namespace nyx::events {
namespace {

using json::Value;

ToolErrorKind not_found() { return ToolErrorKind::NotFound{"src/a.rs"}; }

// The counts add up, 10 + 5 = 15, and the last one is left empty so that a null inside a nested
// object also takes part in the round trip.
llm::TokenUsage usage() { return llm::TokenUsage{10, 5, 15, 2, std::nullopt}; }

// A default summary is written without failed_subjects, as the agent_end case further down shows;
// the filled list sends that member through the round trip too.
verification::VerificationSummary summary() {
  verification::VerificationSummary s;
  s.status = verification::VerificationStatus::Failed;
  s.report_count = 1;
  s.failed_check_count = 1;
  s.failed_subjects = {"build"};
  return s;
}

// planning_end carries the whole plan, task_updated only its steps. The dependency s0 is not in
// the plan; the tests treat such ids as plain data.
planning::ExecutionPlan plan() {
  planning::ExecutionPlan p;
  p.goal = "ship";
  auto step = planning::Task::create("s1", "write it");
  step.tool = "write";
  step.dependencies = {"s0"};
  p.steps = {step};
  p.complexity = planning::Complexity::VeryComplex;
  p.required_tools = {"write"};
  p.estimated_steps = 1;
  return p;
}

// One event per kind, in the fixed order, with every optional field present.
std::vector<AgentEvent> full_fixtures() {
  llm::LlmResponseMeta meta;
  meta.provider = "openai";
  meta.duration_ms = 120;
  planning::AgentGoal goal{"ship", {"tests pass"}, 0.5f, false, 1700000000, std::nullopt};
  // An event's position must equal its index(), so a new kind goes in at its place in that order
  // and needs an entry in expected_keys as well. Several values would expose a lossy conversion:
  // 1700000000123 does not fit in 32 bits, -1 and -5 need signed types, and the tool_input_delta
  // text is cut-off JSON that must stay a plain string.
  return {
      Start{"fix the bug"},
      AgentModeChanged{"plan", "planner", "plans first"},
      TurnStart{1},
      TextDelta{"Hel\"lo\n"},
      ReasoningDelta{"thinking"},
      ToolStart{"c1", "read"},
      ToolInputDelta{"c1", "{\"pa"},
      ToolExecutionStart{"c1", "read", Value{{"path", "a.rs"}}},
      ToolEnd{"c1", "read", Value{{"path", "a.rs"}}, "no such file", -1, Value{{"b", 1}, {"a", 2}},
              not_found()},
      ToolOutputDelta{"c1", "bash", "line\n"},
      TurnEnd{1, usage()},
      End{"done", usage(), summary(), meta},
      Error{"boom"},
      ConfirmationRequired{"c2", "bash", Value{{"command", "rm -rf x"}}, 30000},
      ConfirmationReceived{"c2", false, "too risky"},
      ConfirmationTimeout{"c2", "rejected"},
      ExternalTaskPending{"t1", "s1", queue::SessionLane::Execute, "tool", Value{{"k", Value::array({1, 2})}},
                          60000},
      ExternalTaskCompleted{"t1", "s1", true},
      PermissionDenied{"c3", "write", Value{{"path", "/etc/x"}}, "outside workspace"},
      ContextResolving{{"memory", "files"}},
      ContextResolved{3, 1200},
      CommandDeadLettered{"cmd1", "tool", "execute", "gave up", 3},
      CommandRetry{"cmd1", "tool", "execute", 2, 500},
      QueueAlert{"warn", "depth", "queue is deep"},
      TaskUpdated{"s1", plan().steps},
      MemoryStored{"m1", "episodic", 0.85f, {"tool", "failure"}},
      MemoryRecalled{"m1", "remember this", 0.25f},
      MemoriesSearched{"build", {"ci"}, 2},
      MemoryCleared{"working", 4},
      SubagentStart{"t2", "w1", "s1", "explorer", "look around", 1700000000123},
      SubagentProgress{"t2", "w1", "running", Value{{"step", 1}}},
      SubagentEnd{"t2", "w1", "explorer", "found it", true, 1700000000999},
      PlanningStart{"plan this"},
      PlanningEnd{plan(), 1},
      StepStart{"s1", "write it", 1, 2},
      StepEnd{"s1", planning::TaskStatus::InProgress, 1, 2},
      GoalExtracted{goal},
      GoalProgress{"ship", 0.5f, 1, 2},
      GoalAchieved{"ship", 2, -5},
      ContextCompacted{"s1", 40, 8, 0.9f, "earlier work"},
      PersistenceFailed{"s1", "save", "disk full"},
      BudgetThresholdHit{"tokens", "soft", 900.5, 1000.0, "90% used"},
      PassivationRequested{"idle", 5000},
      PeerInvocation{"s9", "tenant", "corr"},
  };
}

// The keys of each kind after "type", as the event model lists them.
const std::map<std::string, std::vector<std::string>>& expected_keys() {
  // Spelled out by hand and not derived from the event code, so a renamed or moved member fails
  // the test. The map sorts by tag; only the order inside each inner list counts.
  static const std::map<std::string, std::vector<std::string>> keys = {
      {"agent_start", {"prompt"}},
      {"agent_mode_changed", {"mode", "agent", "description"}},
      {"turn_start", {"turn"}},
      {"text_delta", {"text"}},
      {"reasoning_delta", {"text"}},
      {"tool_start", {"id", "name"}},
      {"tool_input_delta", {"id", "delta"}},
      {"tool_execution_start", {"id", "name", "args"}},
      {"tool_end", {"id", "name", "args", "output", "exit_code", "metadata", "error_kind"}},
      {"tool_output_delta", {"id", "name", "delta"}},
      {"turn_end", {"turn", "usage"}},
      {"agent_end", {"text", "usage", "verification_summary", "meta"}},
      {"error", {"message"}},
      {"confirmation_required", {"tool_id", "tool_name", "args", "timeout_ms"}},
      {"confirmation_received", {"tool_id", "approved", "reason"}},
      {"confirmation_timeout", {"tool_id", "action_taken"}},
      {"external_task_pending", {"task_id", "session_id", "lane", "command_type", "payload", "timeout_ms"}},
      {"external_task_completed", {"task_id", "session_id", "success"}},
      {"permission_denied", {"tool_id", "tool_name", "args", "reason"}},
      {"context_resolving", {"providers"}},
      {"context_resolved", {"total_items", "total_tokens"}},
      {"command_dead_lettered", {"command_id", "command_type", "lane", "error", "attempts"}},
      {"command_retry", {"command_id", "command_type", "lane", "attempt", "delay_ms"}},
      {"queue_alert", {"level", "alert_type", "message"}},
      {"task_updated", {"session_id", "tasks"}},
      {"memory_stored", {"memory_id", "memory_type", "importance", "tags"}},
      {"memory_recalled", {"memory_id", "content", "relevance"}},
      {"memories_searched", {"query", "tags", "result_count"}},
      {"memory_cleared", {"tier", "count"}},
      {"subagent_start",
       {"task_id", "session_id", "parent_session_id", "agent", "description", "started_ms"}},
      {"subagent_progress", {"task_id", "session_id", "status", "metadata"}},
      {"subagent_end", {"task_id", "session_id", "agent", "output", "success", "finished_ms"}},
      {"planning_start", {"prompt"}},
      {"planning_end", {"plan", "estimated_steps"}},
      {"step_start", {"step_id", "description", "step_number", "total_steps"}},
      {"step_end", {"step_id", "status", "step_number", "total_steps"}},
      {"goal_extracted", {"goal"}},
      {"goal_progress", {"goal", "progress", "completed_steps", "total_steps"}},
      {"goal_achieved", {"goal", "total_steps", "duration_ms"}},
      {"context_compacted", {"session_id", "before_messages", "after_messages", "percent_before", "summary"}},
      {"persistence_failed", {"session_id", "operation", "error"}},
      {"budget_threshold_hit", {"resource", "kind", "consumed", "limit", "message"}},
      {"passivation_requested", {"reason", "deadline_ms"}},
      {"peer_invocation", {"from_session_id", "from_tenant_id", "correlation_id"}},
  };
  return keys;
}

// The text with every white space byte outside strings removed.
std::string without_layout(const std::string& text) {
  // Spaces inside strings are data, so the scan tracks whether it is in one: {"a": "b c"} becomes
  // {"a":"b c"}.
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      out += c;
      // An escape is copied as a pair, so an escaped quote does not end the string: in "Hel\"lo"
      // the inner quote is taken by ++i and in_string stays true. Complete JSON always has a
      // character after the backslash.
      if (c == '\\') {
        out += text[++i];
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\n') {
      // Only space and newline are dropped. A tab or carriage return outside a string would be
      // kept, and the comparison with the compact text would fail.
      out += c;
    }
  }
  return out;
}

TEST(AgentEvent, EveryKindWritesItsKeysInOrderAndRoundTrips) {
  const auto fixtures = full_fixtures();
  // These must stop the test, since the loop indexes kAgentEventTags by position and looks up
  // expected_keys with at(). A tag entered twice in the map counts once, so it cannot make up for
  // a missing kind.
  ASSERT_EQ(fixtures.size(), AgentEvent::kKindCount);
  ASSERT_EQ(expected_keys().size(), AgentEvent::kKindCount);
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const AgentEvent& event = fixtures[i];
    SCOPED_TRACE(std::string(event.tag()));
    // Ties the fixture order to index() and then to the tag table, so all three have to change
    // together when a kind moves.
    EXPECT_EQ(event.index(), i);
    EXPECT_EQ(kAgentEventTags[i], event.tag());

    const std::string compact = event.to_compact_json();
    std::vector<std::string> keys;
    // OrderedValue keeps the members as they stand in the text. A plain Value sorts them by name
    // and could not reveal a wrong order.
    const auto ordered = json::OrderedValue::parse(compact);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    std::vector<std::string> want = {"type"};
    const auto& rest = expected_keys().at(std::string(event.tag()));
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(keys, want);

    const std::string pretty = event.to_pretty_json();
    // Without this, a pretty form identical to the compact one would pass the layout check below.
    EXPECT_NE(pretty, compact);
    EXPECT_EQ(without_layout(pretty), compact);

    // Whole events are compared, so an altered value fails even when the names are right. A NaN
    // could not be used in the fixtures: it is unequal to itself, and it is written as null, which
    // reading refuses for a float.
    EXPECT_EQ(AgentEvent::from_text(compact), event);
    EXPECT_EQ(AgentEvent::from_text(pretty), event);
    // The value form holds 0.85f as 0.8500000238418579; narrowing that on reading gives back the
    // same float, so equality holds.
    EXPECT_EQ(AgentEvent::from_json(event.to_value()), event);
    // The value form holds the same members; its floats are widened to f64.
    const Value as_value = event.to_value();
    // Parsing into a Value sorts this side as well, so the comparison below is about which names
    // exist, not about their written order.
    const Value parsed = json::parse(compact);
    std::vector<std::string> value_keys;
    for (const auto& [key, value] : as_value.items()) value_keys.push_back(key);
    std::vector<std::string> text_keys;
    for (const auto& [key, value] : parsed.items()) text_keys.push_back(key);
    EXPECT_EQ(value_keys, text_keys);
  }
}

// Absent members follow one of two rules. The id of tool_input_delta, the args, metadata and
// error_kind of tool_end, and the deadline of passivation_requested vanish, while the reason of
// confirmation_received, the query of memories_searched and the cache counts are written as null.
TEST(AgentEvent, AbsentOptionalFieldsAreLeftOutOrNull) {
  struct Case {
    AgentEvent event;
    const char* written;
  };
  // A payload that holds JSON null is still written, unlike absent args. A NaN becomes null
  // because JSON has no number for it, and a whole double keeps its fraction, so 0 is written as
  // 0.0.
  const Case cases[] = {
      {ToolInputDelta{std::nullopt, "x"}, R"({"type":"tool_input_delta","delta":"x"})"},
      {ToolEnd{"c", "bash", std::nullopt, "out", -2, std::nullopt, std::nullopt},
       R"({"type":"tool_end","id":"c","name":"bash","output":"out","exit_code":-2})"},
      {End{"t", {}, {}, std::nullopt},
       R"({"type":"agent_end","text":"t","usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,)"
       R"("cache_read_tokens":null,"cache_write_tokens":null},"verification_summary":{"status":"skipped",)"
       R"("report_count":0,"required_check_count":0,"pending_required_check_count":0,"failed_check_count":0,)"
       R"("residual_risk_count":0}})"},
      {ConfirmationReceived{"c", true, std::nullopt},
       R"({"type":"confirmation_received","tool_id":"c","approved":true,"reason":null})"},
      {MemoriesSearched{std::nullopt, {}, 0},
       R"({"type":"memories_searched","query":null,"tags":[],"result_count":0})"},
      {ContextCompacted{"", 4, 2, 0.85f, std::nullopt},
       R"({"type":"context_compacted","session_id":"","before_messages":4,"after_messages":2,"percent_before":0.85})"},
      {BudgetThresholdHit{"cost", "hard", 0, 0, std::nullopt},
       R"({"type":"budget_threshold_hit","resource":"cost","kind":"hard","consumed":0.0,"limit":0.0})"},
      {PassivationRequested{"idle", std::nullopt}, R"({"type":"passivation_requested","reason":"idle"})"},
      {PeerInvocation{"s", std::nullopt, std::nullopt},
       R"({"type":"peer_invocation","from_session_id":"s"})"},
      {MemoryStored{"m", "semantic", std::numeric_limits<float>::quiet_NaN(), {}},
       R"({"type":"memory_stored","memory_id":"m","memory_type":"semantic","importance":null,"tags":[]})"},
      {ExternalTaskPending{"t", "s", queue::SessionLane::Execute, "tool", Value(nullptr), 1},
       R"({"type":"external_task_pending","task_id":"t","session_id":"s","lane":"Execute","command_type":"tool",)"
       R"("payload":null,"timeout_ms":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(c.event.to_compact_json(), c.written);
    const Value as_value = c.event.to_value();
    const Value parsed = json::parse(c.written);
    // Equal counts, with each parsed key present, mean that both forms have the same members.
    // Values are not compared because an f32 differs: 0.85 parsed from the text against
    // 0.8500000238418579 in the value form.
    EXPECT_EQ(as_value.size(), parsed.size());
    for (const auto& [key, value] : parsed.items()) EXPECT_TRUE(as_value.contains(key)) << key;
  }
  // In the value form an f32 is widened to f64, as in every generic value.
  EXPECT_EQ(json::to_string(AgentEvent(MemoryRecalled{"m", "c", 0.85f}).to_value()),
            R"({"content":"c","memory_id":"m","relevance":0.8500000238418579,"type":"memory_recalled"})");
}

TEST(AgentEvent, TheCountedSizeIsTheCompactTextsSize) {
  std::vector<AgentEvent> events = full_fixtures();
  // The size must count escaped bytes, not raw ones: the quoted sample has 15 bytes, and its two
  // quotes and one backslash each gain one, giving 18 inside the string. Some samples are not
  // valid UTF-8, such as a character cut after two of its three bytes; for these the test fixes
  // only that counter and writer agree, not what is written.
  for (const char* text : {"", "plain", "\"quoted\" \\ back", "\t\n\r\b\f \x01\x1f\x7f", "naïve 日本語 → 😀",
                           "bad \xff\xfe and cut \xe2\x82", "\xed\xa0\x80 surrogate", "/ slash"}) {
    events.emplace_back(TextDelta{text});
    events.emplace_back(ToolOutputDelta{"c\n1", "bash", text});
  }
  // For a member left out, the counter has to skip its name, value and separating comma together;
  // for one written as null it has to count all of them.
  events.emplace_back(ToolInputDelta{std::nullopt, "x"});
  events.emplace_back(ToolEnd{"c", "bash", std::nullopt, "out", -2, std::nullopt, std::nullopt});
  events.emplace_back(End{"t", {}, {}, std::nullopt});
  events.emplace_back(ConfirmationReceived{"c", true, std::nullopt});
  events.emplace_back(MemoriesSearched{std::nullopt, {}, 0});
  events.emplace_back(MemoryStored{"m", "semantic", std::numeric_limits<float>::quiet_NaN(), {}});
  // Infinity has no JSON number, and the message is one character of three bytes, so counting
  // characters would come out two short.
  events.emplace_back(BudgetThresholdHit{"cost", "hard", 0, std::numeric_limits<double>::infinity(), "∞"});
  for (const auto& event : events) {
    const std::string text = event.to_compact_json();
    EXPECT_EQ(event.compact_json_size(), text.size()) << text;
  }
}

// Writing the event back puts members in declared order, fills in defaults and drops unknown ones.
// The result starts with a brace, so it cannot be confused with the error prefix. Only json::Error
// is caught; another exception escapes and fails the test.
std::string read_outcome(std::string_view text) {
  try {
    return AgentEvent::from_text(text).to_compact_json();
  } catch (const json::Error& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(AgentEvent, Reading) {
  // The text before the brackets is 58 bytes long and its object is level 1, so the 127th bracket
  // opens level 128, the first one refused, at column 58 + 127 = 185. Changing that text moves the
  // expected column. The string must outlive cases, which keeps a pointer into it.
  const std::string too_deep = R"({"type":"tool_execution_start","id":"c","name":"n","args":)" +
                               std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    const char* name;
    const char* input;
    const char* outcome;  // the event written back, or "error: ..."
  };
  // Missing and null differ: a missing started_ms becomes 0 but null is refused, while tool_end
  // accepts either for its optional members. With id and exit_code both missing, id is named
  // because it is declared first; a repeated lane is reported even though other members are
  // missing. 4294967296 is one above the largest u32. In array form the values follow the tag in
  // declared order and error lengths leave the tag out, so tool_end with six values reports length
  // 6. Only certain trailing values may be omitted there.
  const Case cases[] = {
      {"tag last", R"({"text":"hi","type":"text_delta"})", R"({"type":"text_delta","text":"hi"})"},
      {"unknown member ignored", R"({"type":"error","note":[1,{"x":2}],"message":"m"})",
       R"({"type":"error","message":"m"})"},
      {"tool_end optional members missing or null",
       R"({"type":"tool_end","id":"c","name":"n","args":null,"output":"o","exit_code":0})",
       R"({"type":"tool_end","id":"c","name":"n","output":"o","exit_code":0})"},
      {"tool_end without exit_code", R"({"type":"tool_end","id":"c","name":"n","output":"o"})",
       "error: missing field `exit_code`"},
      {"first missing in declared order", R"({"type":"tool_end","name":"n","output":"o"})",
       "error: missing field `id`"},
      {"started_ms missing",
       R"({"type":"subagent_start","task_id":"t","session_id":"s","parent_session_id":"p","agent":"a","description":"d"})",
       R"({"type":"subagent_start","task_id":"t","session_id":"s","parent_session_id":"p","agent":"a","description":"d","started_ms":0})"},
      {"started_ms null",
       R"({"type":"subagent_start","task_id":"t","session_id":"s","parent_session_id":"p","agent":"a","description":"d","started_ms":null})",
       "error: invalid type: null, expected u64"},
      {"success as a string",
       R"({"type":"subagent_end","task_id":"t","session_id":"s","agent":"a","output":"o","success":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {"integer percent",
       R"({"type":"context_compacted","session_id":"s","before_messages":2,"after_messages":1,"percent_before":50})",
       R"({"type":"context_compacted","session_id":"s","before_messages":2,"after_messages":1,"percent_before":50.0})"},
      {"importance null",
       R"({"type":"memory_stored","memory_id":"m","memory_type":"semantic","importance":null,"tags":[]})",
       "error: invalid type: null, expected f32"},
      {"attempt -1",
       R"({"type":"command_retry","command_id":"c","command_type":"t","lane":"l","attempt":-1,"delay_ms":1})",
       "error: invalid value: integer `-1`, expected u32"},
      {"attempts above u32",
       R"({"type":"command_dead_lettered","command_id":"c","command_type":"t","lane":"l","error":"e","attempts":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32"},
      {"lane twice", R"({"type":"command_dead_lettered","lane":"a","lane":"b"})",
       "error: duplicate field `lane`"},
      {"type twice", R"({"type":"error","type":"error","message":"m"})", "error: duplicate field `type`"},
      {"payload null",
       R"({"type":"external_task_pending","task_id":"t","session_id":"s","lane":"Query","command_type":"c","payload":null,"timeout_ms":5})",
       R"({"type":"external_task_pending","task_id":"t","session_id":"s","lane":"Query","command_type":"c","payload":null,"timeout_ms":5})"},
      {"payload missing",
       R"({"type":"external_task_pending","task_id":"t","session_id":"s","lane":"Query","command_type":"c","timeout_ms":5})",
       "error: missing field `payload`"},
      {"lane not a lane",
       R"({"type":"external_task_pending","task_id":"t","session_id":"s","lane":"execute","command_type":"c","payload":1,"timeout_ms":5})",
       "error: unknown variant `execute`, expected one of `Control`, `Query`, `Execute`, `Generate`"},
      {"agent_end without summary",
       R"({"type":"agent_end","text":"t","usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})",
       "error: missing field `verification_summary`"},
      {"bad error kind in tool_end",
       R"({"type":"tool_end","id":"c","name":"n","output":"o","exit_code":1,"error_kind":{"type":9}})",
       "error: invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {"no type", R"({"message":"m"})", "error: missing field `type`"},
      {"type not a string", R"({"type":3})", "error: invalid type: integer `3`, expected variant identifier"},
      {"bare tag string", R"("agent_start")",
       "error: invalid type: string \"agent_start\", expected internally tagged enum AgentEvent"},
      {"empty array", "[]", "error: missing field `type`"},
      {"array form", R"(["error","boom"])", R"({"type":"error","message":"boom"})"},
      {"array too short", R"(["error"])",
       "error: invalid length 0, expected struct variant AgentEvent::Error with 1 element"},
      {"array too long", R"(["error","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {"tool_end array needs its optional positions", R"(["tool_end","c","n",null,"o",0,null])",
       "error: invalid length 6, expected struct variant AgentEvent::ToolEnd with 7 elements"},
      {"tool_end array with nulls", R"(["tool_end","c","n",null,"o",0,null,null])",
       R"({"type":"tool_end","id":"c","name":"n","output":"o","exit_code":0})"},
      {"budget array may end before message", R"(["budget_threshold_hit","r","soft",1,2])",
       R"({"type":"budget_threshold_hit","resource":"r","kind":"soft","consumed":1.0,"limit":2.0})"},
      {"budget array too short", R"(["budget_threshold_hit","r","soft",1])",
       "error: invalid length 3, expected struct variant AgentEvent::BudgetThresholdHit with 5 elements"},
      {"peer array with the session only", R"(["peer_invocation","s"])",
       R"({"type":"peer_invocation","from_session_id":"s"})"},
      {"peer array without correlation", R"(["peer_invocation","s","t"])",
       R"({"type":"peer_invocation","from_session_id":"s","from_tenant_id":"t"})"},
      {"subagent_end array without finished_ms", R"(["subagent_end","t","s","a","o",false])",
       R"({"type":"subagent_end","task_id":"t","session_id":"s","agent":"a","output":"o","success":false,"finished_ms":0})"},
      {"nesting beyond the limit", too_deep.c_str(), "error: recursion limit exceeded at line 1 column 185"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_outcome(c.input), c.outcome);
  }
}

// Tags are case-sensitive: the capital A alone makes this one unknown. The message must name the
// tags in table order, each in backquotes and separated by commas.
TEST(AgentEvent, UnknownTagListsEveryTagInOrder) {
  std::string want = "error: unknown variant `Agent_start`, expected one of ";
  for (std::size_t i = 0; i < kAgentEventTags.size(); ++i) {
    want += (i ? ", `" : "`") + std::string(kAgentEventTags[i]) + "`";
  }
  EXPECT_EQ(read_outcome(R"({"type":"Agent_start","prompt":"p"})"), want);
  // The wanted message follows the table whatever it holds, so its two ends are also compared with
  // fixed names.
  EXPECT_EQ(kAgentEventTags.front(), "agent_start");
  EXPECT_EQ(kAgentEventTags.back(), "peer_invocation");
}

}  // namespace
}  // namespace nyx::events
