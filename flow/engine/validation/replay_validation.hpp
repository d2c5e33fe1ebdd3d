#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "flow/model/flow_time.hpp"
#include "flow/model/retry_policy.hpp"
#include "flow/model/run_snapshot.hpp"
#include "flow/model/runtime_command.hpp"
#include "flow/model/workflow_spec.hpp"

// The checks that keep a replayed workflow honest: what the log already
// records must be asked for again in exactly the same way. Each check is
// pure and throws the first FlowError it finds.
namespace nyx::flow::validation {

// Letters, digits, '-' and '_' (ASCII only), at least one; else
// FlowError::InvalidRunId with the id unchanged.
void validate_run_id(std::string_view run_id);

// A start of an existing run must bring its recorded spec and input:
// FlowError::RunConflict "workflow spec differs" (checked first) or
// "workflow input differs". The reason shows no values.
void ensure_same_start(std::string_view run_id, const WorkflowRunSnapshot& snapshot, const WorkflowSpec& spec,
                       const json::Value& input);

// At least one step, no id blank after trimming Unicode white space, no id
// given twice; the first failing step decides. FlowError::InvalidTransition.
void ensure_step_batch_valid(std::span<const StepCommand> steps);

// FlowError::NonDeterministic naming the first of name, input and retry
// policy that differs from the recorded step.
void ensure_step_command_matches(std::string_view run_id, const StepSnapshot& recorded,
                                 std::string_view step_name, const json::Value& input,
                                 const RetryPolicy& retry);
// The same instant to the nanosecond.
void ensure_wait_command_matches(std::string_view run_id, const WaitSnapshot& recorded, FlowTime resume_at);
// Token first, never shown; then the metadata.
void ensure_hook_command_matches(std::string_view run_id, const HookSnapshot& recorded,
                                 std::string_view token, const json::Value& metadata);

// "history={}; replay={}" with both values' compact texts, recorded first.
std::string replay_diff(const json::Value& recorded, const json::Value& replayed);

// Compact JSON texts as messages show them: a string as its literal, a value
// with its keys in order, a time as its string form, a policy as its record.
std::string compact_json(std::string_view text);
inline std::string compact_json(const std::string& text) { return compact_json(std::string_view(text)); }
inline std::string compact_json(const char* text) { return compact_json(std::string_view(text)); }
std::string compact_json(const json::Value& value);
std::string compact_json(FlowTime time);
std::string compact_json(const RetryPolicy& retry);

}  // namespace nyx::flow::validation
