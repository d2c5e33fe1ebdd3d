/*
 * Holds one plain record per kind of agent event, each joining its data with kInfo (variant index,
 * tag, C++ name) and a fields() table. The code in agent_event.cpp starts a read from a
 * default-built record and fills it through the member pointers in the table; writing walks the
 * same table. A member without a field() line therefore takes part in == but is neither written
 * nor read. The order of the lines also sets the places in the array form and which missing field
 * is reported first.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/json/value.hpp"
#include "core/events/event_field.hpp"
#include "core/events/session_lane.hpp"
#include "core/events/tool_error_kind.hpp"
#include "core/llm/response_meta.hpp"
#include "core/llm/usage.hpp"
#include "core/planning/agent_goal.hpp"
#include "core/planning/execution_plan.hpp"
#include "core/planning/task.hpp"
#include "core/verification/summary.hpp"

// The 44 kinds of agent event, in their fixed order. Each kind is a record
// whose fields() table is the single description its JSON writers and
// readers work from: key, member, and the rules for an absent value (see
// event_field.hpp). Fields are listed in declared order, which is their JSON
// order after "type".
namespace nyx::events {

// ---- Run, turn and tool kinds ----

struct Start {
  // The array form puts the tag at element 0, so prompt is element 1: ["agent_start", "hi"].
  std::string prompt;

  // The tag is what goes into the JSON and is matched on reading, so changing it breaks stored
  // events. The C++ name is used for variant_name() and in array length errors. The two need not
  // correspond: Start is sent as agent_start.
  static constexpr EventKindInfo kInfo{0, "agent_start", "Start"};
  static constexpr auto fields() {
    return std::tuple{
        field("prompt", &Start::prompt),
    };
  }
  // Compares member by member in declaration order, so a new member is included without an edit
  // here.
  friend bool operator==(const Start&, const Start&) = default;
};

// Plain strings cannot be absent: an empty agent or description is still written with its key,
// since write_kind() drops only std::optional members.
struct AgentModeChanged {
  std::string mode;
  std::string agent;
  std::string description;

  static constexpr EventKindInfo kInfo{1, "agent_mode_changed", "AgentModeChanged"};
  static constexpr auto fields() {
    return std::tuple{
        field("mode", &AgentModeChanged::mode),
        field("agent", &AgentModeChanged::agent),
        field("description", &AgentModeChanged::description),
    };
  }
  friend bool operator==(const AgentModeChanged&, const AgentModeChanged&) = default;
};

struct TurnStart {
  // read_kind() declares its record without braces, so a number without this initializer would be
  // indeterminate until a value is read into it.
  std::uint64_t turn = 0;

  static constexpr EventKindInfo kInfo{2, "turn_start", "TurnStart"};
  static constexpr auto fields() {
    return std::tuple{
        field("turn", &TurnStart::turn),
    };
  }
  friend bool operator==(const TurnStart&, const TurnStart&) = default;
};

struct TextDelta {
  std::string text;

  static constexpr EventKindInfo kInfo{3, "text_delta", "TextDelta"};
  static constexpr auto fields() {
    return std::tuple{
        field("text", &TextDelta::text),
    };
  }
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};

// Same shape as TextDelta; the type and the tag alone keep the two apart, so neither can stand in
// for the other in the variant.
struct ReasoningDelta {
  std::string text;

  static constexpr EventKindInfo kInfo{4, "reasoning_delta", "ReasoningDelta"};
  static constexpr auto fields() {
    return std::tuple{
        field("text", &ReasoningDelta::text),
    };
  }
  friend bool operator==(const ReasoningDelta&, const ReasoningDelta&) = default;
};

// Tells the tool's id and name but no arguments; ToolExecutionStart has the same two fields in the
// same places and adds args.
struct ToolStart {
  std::string id;
  std::string name;

  static constexpr EventKindInfo kInfo{5, "tool_start", "ToolStart"};
  static constexpr auto fields() {
    return std::tuple{
        field("id", &ToolStart::id),
        field("name", &ToolStart::name),
    };
  }
  friend bool operator==(const ToolStart&, const ToolStart&) = default;
};

struct ToolInputDelta {
  // An absent id loses its key in an object but still takes a place in an array:
  // ["tool_input_delta", null, "x"] gives no id and delta "x". Without the null, "x" would be read
  // as the id and delta would be missing.
  std::optional<std::string> id;
  std::string delta;

  static constexpr EventKindInfo kInfo{6, "tool_input_delta", "ToolInputDelta"};
  static constexpr auto fields() {
    return std::tuple{
        field("id", &ToolInputDelta::id).left_out(),
        field("delta", &ToolInputDelta::delta),
    };
  }
  friend bool operator==(const ToolInputDelta&, const ToolInputDelta&) = default;
};

struct ToolExecutionStart {
  std::string id;
  std::string name;
  // Not optional, so JSON null is an ordinary value here and is written as "args":null rather than
  // dropped.
  json::Value args;

  static constexpr EventKindInfo kInfo{7, "tool_execution_start", "ToolExecutionStart"};
  static constexpr auto fields() {
    return std::tuple{
        field("id", &ToolExecutionStart::id),
        field("name", &ToolExecutionStart::name),
        field("args", &ToolExecutionStart::args),
    };
  }
  friend bool operator==(const ToolExecutionStart&, const ToolExecutionStart&) = default;
};

struct ToolEnd {
  std::string id;
  std::string name;
  // Optional here, unlike in ToolExecutionStart: nullopt drops the key from the text.
  std::optional<json::Value> args;
  std::string output;
  // Signed, so negative codes can be stored.
  std::int32_t exit_code = 0;
  std::optional<json::Value> metadata;
  std::optional<ToolErrorKind> error_kind;

  static constexpr EventKindInfo kInfo{8, "tool_end", "ToolEnd"};
  // None of the optional fields may end an array, not even error_kind in the last place. The array
  // form thus needs all eight elements, the tag and seven fields, with null for each absent one.
  static constexpr auto fields() {
    return std::tuple{
        field("id", &ToolEnd::id),
        field("name", &ToolEnd::name),
        field("args", &ToolEnd::args).left_out(),
        field("output", &ToolEnd::output),
        field("exit_code", &ToolEnd::exit_code),
        field("metadata", &ToolEnd::metadata).left_out(),
        field("error_kind", &ToolEnd::error_kind).left_out(),
    };
  }
  friend bool operator==(const ToolEnd&, const ToolEnd&) = default;
};

struct ToolOutputDelta {
  // A plain string, unlike the optional id of ToolInputDelta, so the key is written even when the
  // text is empty.
  std::string id;
  std::string name;
  std::string delta;

  static constexpr EventKindInfo kInfo{9, "tool_output_delta", "ToolOutputDelta"};
  static constexpr auto fields() {
    return std::tuple{
        field("id", &ToolOutputDelta::id),
        field("name", &ToolOutputDelta::name),
        field("delta", &ToolOutputDelta::delta),
    };
  }
  friend bool operator==(const ToolOutputDelta&, const ToolOutputDelta&) = default;
};

struct TurnEnd {
  std::uint64_t turn = 0;
  // Written as one nested value under "usage"; its own members are not spliced into the event.
  llm::TokenUsage usage;

  static constexpr EventKindInfo kInfo{10, "turn_end", "TurnEnd"};
  static constexpr auto fields() {
    return std::tuple{
        field("turn", &TurnEnd::turn),
        field("usage", &TurnEnd::usage),
    };
  }
  friend bool operator==(const TurnEnd&, const TurnEnd&) = default;
};

struct End {
  std::string text;
  llm::TokenUsage usage;
  verification::VerificationSummary verification_summary;
  // Left out of objects when absent, but an array must still hold null in this place, as the field
  // is not marked may_end_array.
  std::optional<llm::LlmResponseMeta> meta;

  static constexpr EventKindInfo kInfo{11, "agent_end", "End"};
  static constexpr auto fields() {
    return std::tuple{
        field("text", &End::text),
        field("usage", &End::usage),
        field("verification_summary", &End::verification_summary),
        field("meta", &End::meta).left_out(),
    };
  }
  friend bool operator==(const End&, const End&) = default;
};

// Inside nyx::events the bare name Error means this record, which is event data and not an
// exception type. Code here that wants another Error has to qualify the name.
struct Error {
  std::string message;

  static constexpr EventKindInfo kInfo{12, "error", "Error"};
  static constexpr auto fields() {
    return std::tuple{
        field("message", &Error::message),
    };
  }
  friend bool operator==(const Error&, const Error&) = default;
};

// ---- Confirmation, external-task, permission, context and queue kinds ----

struct ConfirmationRequired {
  // The one key shared with both ConfirmationReceived and ConfirmationTimeout.
  std::string tool_id;
  std::string tool_name;
  json::Value args;
  std::uint64_t timeout_ms = 0;

  static constexpr EventKindInfo kInfo{13, "confirmation_required", "ConfirmationRequired"};
  static constexpr auto fields() {
    return std::tuple{
        field("tool_id", &ConfirmationRequired::tool_id),
        field("tool_name", &ConfirmationRequired::tool_name),
        field("args", &ConfirmationRequired::args),
        field("timeout_ms", &ConfirmationRequired::timeout_ms),
    };
  }
  friend bool operator==(const ConfirmationRequired&, const ConfirmationRequired&) = default;
};

struct ConfirmationReceived {
  std::string tool_id;
  // A record on which nobody set this counts as not approved.
  bool approved = false;
  // Kept visible when absent:
  // {"type":"confirmation_received","tool_id":"t1","approved":true,"reason":null}. Reading that
  // null gives nullopt again, so the event survives a round trip.
  std::optional<std::string> reason;

  static constexpr EventKindInfo kInfo{14, "confirmation_received", "ConfirmationReceived"};
  static constexpr auto fields() {
    return std::tuple{
        field("tool_id", &ConfirmationReceived::tool_id),
        field("approved", &ConfirmationReceived::approved),
        field("reason", &ConfirmationReceived::reason).null_when_absent(),
    };
  }
  friend bool operator==(const ConfirmationReceived&, const ConfirmationReceived&) = default;
};

struct ConfirmationTimeout {
  std::string tool_id;
  // Free text rather than an enum, so the reader takes any string.
  std::string action_taken;

  static constexpr EventKindInfo kInfo{15, "confirmation_timeout", "ConfirmationTimeout"};
  static constexpr auto fields() {
    return std::tuple{
        field("tool_id", &ConfirmationTimeout::tool_id),
        field("action_taken", &ConfirmationTimeout::action_taken),
    };
  }
  friend bool operator==(const ConfirmationTimeout&, const ConfirmationTimeout&) = default;
};

struct ExternalTaskPending {
  std::string task_id;
  std::string session_id;
  // Control is just the starting value; lane_from_json() supplies the real one on reading, and the
  // lane is written by its name rather than its number.
  queue::SessionLane lane = queue::SessionLane::Control;
  std::string command_type;
  json::Value payload;
  std::uint64_t timeout_ms = 0;

  static constexpr EventKindInfo kInfo{16, "external_task_pending", "ExternalTaskPending"};
  static constexpr auto fields() {
    return std::tuple{
        field("task_id", &ExternalTaskPending::task_id),
        field("session_id", &ExternalTaskPending::session_id),
        field("lane", &ExternalTaskPending::lane),
        field("command_type", &ExternalTaskPending::command_type),
        field("payload", &ExternalTaskPending::payload),
        field("timeout_ms", &ExternalTaskPending::timeout_ms),
    };
  }
  friend bool operator==(const ExternalTaskPending&, const ExternalTaskPending&) = default;
};

// task_id and session_id have the same keys and places as in ExternalTaskPending.
struct ExternalTaskCompleted {
  std::string task_id;
  std::string session_id;
  bool success = false;

  static constexpr EventKindInfo kInfo{17, "external_task_completed", "ExternalTaskCompleted"};
  static constexpr auto fields() {
    return std::tuple{
        field("task_id", &ExternalTaskCompleted::task_id),
        field("session_id", &ExternalTaskCompleted::session_id),
        field("success", &ExternalTaskCompleted::success),
    };
  }
  friend bool operator==(const ExternalTaskCompleted&, const ExternalTaskCompleted&) = default;
};

// The first three fields match ConfirmationRequired in key, type and place; the fourth is a reason
// instead of a timeout.
struct PermissionDenied {
  std::string tool_id;
  std::string tool_name;
  json::Value args;
  std::string reason;

  static constexpr EventKindInfo kInfo{18, "permission_denied", "PermissionDenied"};
  static constexpr auto fields() {
    return std::tuple{
        field("tool_id", &PermissionDenied::tool_id),
        field("tool_name", &PermissionDenied::tool_name),
        field("args", &PermissionDenied::args),
        field("reason", &PermissionDenied::reason),
    };
  }
  friend bool operator==(const PermissionDenied&, const PermissionDenied&) = default;
};

struct ContextResolving {
  // The key is written for an empty list too, because only std::optional members can be absent.
  std::vector<std::string> providers;

  static constexpr EventKindInfo kInfo{19, "context_resolving", "ContextResolving"};
  static constexpr auto fields() {
    return std::tuple{
        field("providers", &ContextResolving::providers),
    };
  }
  friend bool operator==(const ContextResolving&, const ContextResolving&) = default;
};

// ["context_resolved", 4, 900] means 4 items and 900 tokens. Both fields have the same type, so
// swapping their lines in the table would swap the numbers of existing arrays without any error.
struct ContextResolved {
  std::uint64_t total_items = 0;
  std::uint64_t total_tokens = 0;

  static constexpr EventKindInfo kInfo{20, "context_resolved", "ContextResolved"};
  static constexpr auto fields() {
    return std::tuple{
        field("total_items", &ContextResolved::total_items),
        field("total_tokens", &ContextResolved::total_tokens),
    };
  }
  friend bool operator==(const ContextResolved&, const ContextResolved&) = default;
};

struct CommandDeadLettered {
  std::string command_id;
  std::string command_type;
  // Plain text here, unlike the SessionLane in ExternalTaskPending: the reader does not check it
  // against the known lanes.
  std::string lane;
  std::string error;
  // The key is "attempts" here but "attempt" in CommandRetry; a reader of both kinds has to keep
  // them apart.
  std::uint32_t attempts = 0;

  static constexpr EventKindInfo kInfo{21, "command_dead_lettered", "CommandDeadLettered"};
  static constexpr auto fields() {
    return std::tuple{
        field("command_id", &CommandDeadLettered::command_id),
        field("command_type", &CommandDeadLettered::command_type),
        field("lane", &CommandDeadLettered::lane),
        field("error", &CommandDeadLettered::error),
        field("attempts", &CommandDeadLettered::attempts),
    };
  }
  friend bool operator==(const CommandDeadLettered&, const CommandDeadLettered&) = default;
};

struct CommandRetry {
  std::string command_id;
  std::string command_type;
  std::string lane;
  std::uint32_t attempt = 0;
  // A 64-bit number, while the attempt beside it has 32 bits.
  std::uint64_t delay_ms = 0;

  static constexpr EventKindInfo kInfo{22, "command_retry", "CommandRetry"};
  static constexpr auto fields() {
    return std::tuple{
        field("command_id", &CommandRetry::command_id),
        field("command_type", &CommandRetry::command_type),
        field("lane", &CommandRetry::lane),
        field("attempt", &CommandRetry::attempt),
        field("delay_ms", &CommandRetry::delay_ms),
    };
  }
  friend bool operator==(const CommandRetry&, const CommandRetry&) = default;
};

struct QueueAlert {
  // Neither level nor alert_type is tied to a fixed set; any string is read and written as it
  // stands.
  std::string level;
  std::string alert_type;
  std::string message;

  static constexpr EventKindInfo kInfo{23, "queue_alert", "QueueAlert"};
  static constexpr auto fields() {
    return std::tuple{
        field("level", &QueueAlert::level),
        field("alert_type", &QueueAlert::alert_type),
        field("message", &QueueAlert::message),
    };
  }
  friend bool operator==(const QueueAlert&, const QueueAlert&) = default;
};

struct TaskUpdated {
  std::string session_id;
  // value_of() has a branch for exactly this vector type, so changing the container or the element
  // type means changing that branch as well.
  std::vector<planning::Task> tasks;

  static constexpr EventKindInfo kInfo{24, "task_updated", "TaskUpdated"};
  static constexpr auto fields() {
    return std::tuple{
        field("session_id", &TaskUpdated::session_id),
        field("tasks", &TaskUpdated::tasks),
    };
  }
  friend bool operator==(const TaskUpdated&, const TaskUpdated&) = default;
};

// ---- Memory and delegation kinds ----

struct MemoryStored {
  std::string memory_id;
  std::string memory_type;
  // The generic value holds this widened to double, so 0.1f shows up there as about 0.10000000149.
  // A NaN or infinity becomes null in both the text and the generic value.
  float importance = 0.0f;
  std::vector<std::string> tags;

  static constexpr EventKindInfo kInfo{25, "memory_stored", "MemoryStored"};
  static constexpr auto fields() {
    return std::tuple{
        field("memory_id", &MemoryStored::memory_id),
        field("memory_type", &MemoryStored::memory_type),
        field("importance", &MemoryStored::importance),
        field("tags", &MemoryStored::tags),
    };
  }
  // Floats compare by ==, so a record whose importance is NaN is not even equal to itself.
  friend bool operator==(const MemoryStored&, const MemoryStored&) = default;
};

struct MemoryRecalled {
  std::string memory_id;
  std::string content;
  // Follows the same float rules as MemoryStored::importance; a value such as 0.25 is exact in
  // both widths and does not change when widened.
  float relevance = 0.0f;

  static constexpr EventKindInfo kInfo{26, "memory_recalled", "MemoryRecalled"};
  static constexpr auto fields() {
    return std::tuple{
        field("memory_id", &MemoryRecalled::memory_id),
        field("content", &MemoryRecalled::content),
        field("relevance", &MemoryRecalled::relevance),
    };
  }
  friend bool operator==(const MemoryRecalled&, const MemoryRecalled&) = default;
};

struct MemoriesSearched {
  // Written as null when absent, so the key is there in each text. In an array the null has to
  // hold the first place: ["memories_searched", null, ["a"], 2].
  std::optional<std::string> query;
  std::vector<std::string> tags;
  std::uint64_t result_count = 0;

  static constexpr EventKindInfo kInfo{27, "memories_searched", "MemoriesSearched"};
  static constexpr auto fields() {
    return std::tuple{
        field("query", &MemoriesSearched::query).null_when_absent(),
        field("tags", &MemoriesSearched::tags),
        field("result_count", &MemoriesSearched::result_count),
    };
  }
  friend bool operator==(const MemoriesSearched&, const MemoriesSearched&) = default;
};

struct MemoryCleared {
  // The two fields differ in type, so an array with them swapped fails at tier, where a number is
  // not a string.
  std::string tier;
  std::uint64_t count = 0;

  static constexpr EventKindInfo kInfo{28, "memory_cleared", "MemoryCleared"};
  static constexpr auto fields() {
    return std::tuple{
        field("tier", &MemoryCleared::tier),
        field("count", &MemoryCleared::count),
    };
  }
  friend bool operator==(const MemoryCleared&, const MemoryCleared&) = default;
};

struct SubagentStart {
  std::string task_id;
  std::string session_id;
  std::string parent_session_id;
  std::string agent;
  std::string description;
  // An object without the key and an array that stops after description both read as 0. The field
  // is not optional, so 0 is written out again, and a reader cannot tell a missing time from a
  // zero one.
  std::uint64_t started_ms = 0;

  static constexpr EventKindInfo kInfo{29, "subagent_start", "SubagentStart"};
  static constexpr auto fields() {
    return std::tuple{
        field("task_id", &SubagentStart::task_id),
        field("session_id", &SubagentStart::session_id),
        field("parent_session_id", &SubagentStart::parent_session_id),
        field("agent", &SubagentStart::agent),
        field("description", &SubagentStart::description),
        field("started_ms", &SubagentStart::started_ms).defaulted().may_end_array(),
    };
  }
  friend bool operator==(const SubagentStart&, const SubagentStart&) = default;
};

struct SubagentProgress {
  std::string task_id;
  std::string session_id;
  std::string status;
  // Required as a value, where ToolEnd::metadata may be absent; a sender with nothing to say has
  // to give some JSON value, such as null.
  json::Value metadata;

  static constexpr EventKindInfo kInfo{30, "subagent_progress", "SubagentProgress"};
  static constexpr auto fields() {
    return std::tuple{
        field("task_id", &SubagentProgress::task_id),
        field("session_id", &SubagentProgress::session_id),
        field("status", &SubagentProgress::status),
        field("metadata", &SubagentProgress::metadata),
    };
  }
  friend bool operator==(const SubagentProgress&, const SubagentProgress&) = default;
};

struct SubagentEnd {
  std::string task_id;
  std::string session_id;
  std::string agent;
  std::string output;
  bool success = false;
  // In an array of the tag and five fields, given is 5; finished_ms is reached at i = 5, finds no
  // element and stays 0. A field added after it must be marked may_end_array too, or such short
  // arrays would fail on the new field.
  std::uint64_t finished_ms = 0;

  static constexpr EventKindInfo kInfo{31, "subagent_end", "SubagentEnd"};
  static constexpr auto fields() {
    return std::tuple{
        field("task_id", &SubagentEnd::task_id),
        field("session_id", &SubagentEnd::session_id),
        field("agent", &SubagentEnd::agent),
        field("output", &SubagentEnd::output),
        field("success", &SubagentEnd::success),
        field("finished_ms", &SubagentEnd::finished_ms).defaulted().may_end_array(),
    };
  }
  friend bool operator==(const SubagentEnd&, const SubagentEnd&) = default;
};

// ---- Planning, goal, compaction, persistence, budget and peer kinds ----

struct PlanningStart {
  // Same key and shape as Start; only the tag tells a planning prompt from the one that started
  // the run.
  std::string prompt;

  static constexpr EventKindInfo kInfo{32, "planning_start", "PlanningStart"};
  static constexpr auto fields() {
    return std::tuple{
        field("prompt", &PlanningStart::prompt),
    };
  }
  friend bool operator==(const PlanningStart&, const PlanningStart&) = default;
};

struct PlanningEnd {
  // Nested as one value under "plan". estimated_steps is stored beside it and is not computed from
  // the plan here.
  planning::ExecutionPlan plan;
  std::uint64_t estimated_steps = 0;

  static constexpr EventKindInfo kInfo{33, "planning_end", "PlanningEnd"};
  static constexpr auto fields() {
    return std::tuple{
        field("plan", &PlanningEnd::plan),
        field("estimated_steps", &PlanningEnd::estimated_steps),
    };
  }
  friend bool operator==(const PlanningEnd&, const PlanningEnd&) = default;
};

struct StepStart {
  std::string step_id;
  std::string description;
  // Nothing in the record or its reader ties step_number to total_steps, so a consumer computing a
  // ratio has to allow for a total of 0.
  std::uint64_t step_number = 0;
  std::uint64_t total_steps = 0;

  static constexpr EventKindInfo kInfo{34, "step_start", "StepStart"};
  static constexpr auto fields() {
    return std::tuple{
        field("step_id", &StepStart::step_id),
        field("description", &StepStart::description),
        field("step_number", &StepStart::step_number),
        field("total_steps", &StepStart::total_steps),
    };
  }
  friend bool operator==(const StepStart&, const StepStart&) = default;
};

struct StepEnd {
  std::string step_id;
  // Travels as a name, through json_name() and task_status_from_json(). Status takes the second
  // place, where StepStart has description, so the two step numbers sit at the same places in both
  // kinds.
  planning::TaskStatus status = planning::TaskStatus::Pending;
  std::uint64_t step_number = 0;
  std::uint64_t total_steps = 0;

  static constexpr EventKindInfo kInfo{35, "step_end", "StepEnd"};
  static constexpr auto fields() {
    return std::tuple{
        field("step_id", &StepEnd::step_id),
        field("status", &StepEnd::status),
        field("step_number", &StepEnd::step_number),
        field("total_steps", &StepEnd::total_steps),
    };
  }
  friend bool operator==(const StepEnd&, const StepEnd&) = default;
};

struct GoalExtracted {
  // Under the key "goal" this kind holds a whole AgentGoal, whereas GoalProgress and GoalAchieved
  // hold a text under the same key.
  planning::AgentGoal goal;

  static constexpr EventKindInfo kInfo{36, "goal_extracted", "GoalExtracted"};
  static constexpr auto fields() {
    return std::tuple{
        field("goal", &GoalExtracted::goal),
    };
  }
  friend bool operator==(const GoalExtracted&, const GoalExtracted&) = default;
};

struct GoalProgress {
  std::string goal;
  // Stored as given, not derived from the two step counts, and no range is enforced.
  float progress = 0.0f;
  std::uint64_t completed_steps = 0;
  std::uint64_t total_steps = 0;

  static constexpr EventKindInfo kInfo{37, "goal_progress", "GoalProgress"};
  static constexpr auto fields() {
    return std::tuple{
        field("goal", &GoalProgress::goal),
        field("progress", &GoalProgress::progress),
        field("completed_steps", &GoalProgress::completed_steps),
        field("total_steps", &GoalProgress::total_steps),
    };
  }
  friend bool operator==(const GoalProgress&, const GoalProgress&) = default;
};

struct GoalAchieved {
  std::string goal;
  std::uint64_t total_steps = 0;
  // Signed, unlike the other millisecond fields in these records, so a negative value can be
  // stored and written.
  std::int64_t duration_ms = 0;

  static constexpr EventKindInfo kInfo{38, "goal_achieved", "GoalAchieved"};
  static constexpr auto fields() {
    return std::tuple{
        field("goal", &GoalAchieved::goal),
        field("total_steps", &GoalAchieved::total_steps),
        field("duration_ms", &GoalAchieved::duration_ms),
    };
  }
  friend bool operator==(const GoalAchieved&, const GoalAchieved&) = default;
};

struct ContextCompacted {
  std::string session_id;
  std::uint64_t before_messages = 0;
  std::uint64_t after_messages = 0;
  float percent_before = 0.0f;
  // The two marks in the table do separate jobs: left_out() drops the key when writing an absent
  // summary, and may_end_array() lets ["context_compacted", "s1", 40, 12, 0.8] be read without a
  // sixth element.
  std::optional<std::string> summary;

  static constexpr EventKindInfo kInfo{39, "context_compacted", "ContextCompacted"};
  static constexpr auto fields() {
    return std::tuple{
        field("session_id", &ContextCompacted::session_id),
        field("before_messages", &ContextCompacted::before_messages),
        field("after_messages", &ContextCompacted::after_messages),
        field("percent_before", &ContextCompacted::percent_before),
        field("summary", &ContextCompacted::summary).left_out().may_end_array(),
    };
  }
  friend bool operator==(const ContextCompacted&, const ContextCompacted&) = default;
};

struct PersistenceFailed {
  std::string session_id;
  std::string operation;
  // A text under the key "error", not the Error record of this namespace.
  std::string error;

  static constexpr EventKindInfo kInfo{40, "persistence_failed", "PersistenceFailed"};
  static constexpr auto fields() {
    return std::tuple{
        field("session_id", &PersistenceFailed::session_id),
        field("operation", &PersistenceFailed::operation),
        field("error", &PersistenceFailed::error),
    };
  }
  friend bool operator==(const PersistenceFailed&, const PersistenceFailed&) = default;
};

struct BudgetThresholdHit {
  std::string resource;
  std::string kind;
  // A double, so the amounts reach the generic value without the change of digits that widening a
  // float brings. An infinite limit is written as null.
  double consumed = 0.0;
  double limit = 0.0;
  std::optional<std::string> message;

  static constexpr EventKindInfo kInfo{41, "budget_threshold_hit", "BudgetThresholdHit"};
  static constexpr auto fields() {
    return std::tuple{
        field("resource", &BudgetThresholdHit::resource),
        field("kind", &BudgetThresholdHit::kind),
        field("consumed", &BudgetThresholdHit::consumed),
        field("limit", &BudgetThresholdHit::limit),
        field("message", &BudgetThresholdHit::message).left_out().may_end_array(),
    };
  }
  friend bool operator==(const BudgetThresholdHit&, const BudgetThresholdHit&) = default;
};

struct PassivationRequested {
  std::string reason;
  // Optional rather than 0 by default, so a deadline of 0 is written as 0 and stays distinct from
  // no deadline, which has no key. ["passivation_requested", "idle"] reads as having none.
  std::optional<std::uint64_t> deadline_ms;

  static constexpr EventKindInfo kInfo{42, "passivation_requested", "PassivationRequested"};
  static constexpr auto fields() {
    return std::tuple{
        field("reason", &PassivationRequested::reason),
        field("deadline_ms", &PassivationRequested::deadline_ms).left_out().may_end_array(),
    };
  }
  friend bool operator==(const PassivationRequested&, const PassivationRequested&) = default;
};

struct PeerInvocation {
  std::string from_session_id;
  std::optional<std::string> from_tenant_id;
  // Only the tail of an array can be dropped: ["peer_invocation", "s1"] leaves both optional ids
  // absent, but a correlation id without a tenant needs the null in ["peer_invocation", "s1",
  // null, "c9"].
  std::optional<std::string> correlation_id;

  // The last index. A kind appended after this one takes 44, goes at the end of
  // AgentEvent::Variant, and requires raising the count asserted in agent_event.cpp.
  static constexpr EventKindInfo kInfo{43, "peer_invocation", "PeerInvocation"};
  static constexpr auto fields() {
    return std::tuple{
        field("from_session_id", &PeerInvocation::from_session_id),
        field("from_tenant_id", &PeerInvocation::from_tenant_id).left_out().may_end_array(),
        field("correlation_id", &PeerInvocation::correlation_id).left_out().may_end_array(),
    };
  }
  friend bool operator==(const PeerInvocation&, const PeerInvocation&) = default;
};
}  // namespace nyx::events
