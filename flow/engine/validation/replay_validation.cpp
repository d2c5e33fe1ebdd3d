/*
 * Compares what a workflow asks for now with what its history recorded, and checks the form of run
 * ids and step batches. The checks return nothing on success and throw a FlowError at the first
 * mismatch, so the order of the tests decides which message a caller sees. No state is kept
 * between calls. Mismatch messages for steps, waits and hook metadata go through side_by_side, fed
 * by the compact_json overloads, so both sides are rendered by the same code.
 */
#include "flow/engine/validation/replay_validation.hpp"

#include <set>

#include <fmt/format.h>

#include "base/json/same_json.hpp"
#include "base/json/writer.hpp"
#include "base/text/trim.hpp"
#include "flow/error/flow_error.hpp"

namespace nyx::flow::validation {
namespace {

// Explicit ASCII ranges keep the result independent of the locale; a byte of a multi-byte UTF-8
// character falls outside them whether char is signed or not.
bool is_run_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string side_by_side(std::string_view recorded, std::string_view replayed) {
  return fmt::format("history={}; replay={}", recorded, replayed);
}

}  // namespace

void validate_run_id(std::string_view run_id) {
  // An empty id starts out as false, and since the flag is only and-ed from here on, one bad
  // character settles the result.
  bool valid = !run_id.empty();
  for (char c : run_id) valid = valid && is_run_id_char(c);
  if (!valid) throw FlowError::invalid_run_id(std::string(run_id));
}

void ensure_same_start(std::string_view run_id, const WorkflowRunSnapshot& snapshot, const WorkflowSpec& spec,
                       const json::Value& input) {
  if (snapshot.spec != spec) {
    throw FlowError::run_conflict(std::string(run_id), "workflow spec differs");
  }
  // Member order is ignored but the kind of a number is not: {"n":1,"l":[1,2]} matches
  // {"l":[1,2],"n":1}, while 1.0 in place of 1 is a conflict.
  if (!json::same_json(snapshot.input, input)) {
    throw FlowError::run_conflict(std::string(run_id), "workflow input differs");
  }
}

void ensure_step_batch_valid(std::span<const StepCommand> steps) {
  if (steps.empty()) throw FlowError::invalid_transition("schedule_steps requires at least one step");
  // The views borrow the ids from the caller's steps, which outlive this local set.
  std::set<std::string_view> seen;
  for (const StepCommand& step : steps) {
    // Trimming serves the blank test alone; the set below holds the raw id, so "a" and "a " count
    // as two different steps.
    if (text::trim(step.step_id).empty()) {
      throw FlowError::invalid_transition("scheduled step id must not be empty");
    }
    if (!seen.insert(step.step_id).second) {
      throw FlowError::invalid_transition(
          fmt::format("schedule_steps contains duplicate step id {}", step.step_id));
    }
  }
}

void ensure_step_command_matches(std::string_view run_id, const StepSnapshot& recorded,
                                 std::string_view step_name, const json::Value& input,
                                 const RetryPolicy& retry) {
  if (recorded.step_name != step_name) {
    throw FlowError::non_deterministic(
        std::string(run_id),
        fmt::format("step {} name differs: {}", recorded.step_id,
                    side_by_side(compact_json(recorded.step_name), compact_json(step_name))));
  }
  if (!json::same_json(recorded.input, input)) {
    throw FlowError::non_deterministic(
        std::string(run_id),
        fmt::format("step {} input differs: {}", recorded.step_id, replay_diff(recorded.input, input)));
  }
  if (recorded.retry != retry) {
    throw FlowError::non_deterministic(
        std::string(run_id), fmt::format("step {} retry policy differs: {}", recorded.step_id,
                                         side_by_side(compact_json(recorded.retry), compact_json(retry))));
  }
}

void ensure_wait_command_matches(std::string_view run_id, const WaitSnapshot& recorded, FlowTime resume_at) {
  if (recorded.resume_at != resume_at) {
    throw FlowError::non_deterministic(
        std::string(run_id),
        fmt::format("wait {} resume_at differs: {}", recorded.wait_id,
                    side_by_side(compact_json(recorded.resume_at), compact_json(resume_at))));
  }
}

void ensure_hook_command_matches(std::string_view run_id, const HookSnapshot& recorded,
                                 std::string_view token, const json::Value& metadata) {
  // The reason is a fixed sentence with only the hook id filled in; side_by_side would copy both
  // tokens into the error text.
  if (recorded.token != token) {
    throw FlowError::non_deterministic(
        std::string(run_id),
        fmt::format("hook {} token differs: history token and replay token are different (values redacted)",
                    recorded.hook_id));
  }
  if (!json::same_json(recorded.metadata, metadata)) {
    throw FlowError::non_deterministic(std::string(run_id),
                                       fmt::format("hook {} metadata differs: {}", recorded.hook_id,
                                                   replay_diff(recorded.metadata, metadata)));
  }
}

std::string replay_diff(const json::Value& recorded, const json::Value& replayed) {
  return side_by_side(compact_json(recorded), compact_json(replayed));
}

std::string compact_json(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

std::string compact_json(const json::Value& value) { return json::to_string(value); }

// The formatted time passes through the string overload, which adds the quotes: 1740830405 s and
// 2000000 ns give "2025-03-01T12:00:05.002Z".
std::string compact_json(FlowTime time) { return compact_json(format_flow_time(time)); }

std::string compact_json(const RetryPolicy& retry) {
  std::string out;
  json::Writer w(out);
  retry.to_json(w);
  return out;
}

}  // namespace nyx::flow::validation
