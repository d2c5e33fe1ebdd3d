/*
 * Turns a step's retry policy into JSON, through a writer or as a value, and back. Both ways of
 * writing omit "on_exhausted" for fail_run, and reading starts from a default policy, so the
 * omitted field comes back unchanged.
 */
#include "flow/model/retry_policy.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::flow {
namespace {

// Indexed by the value of StepFailureAction and used to read it back, so the order must be the
// enum's: continue_workflow is 1 in both.
constexpr std::string_view kActions[] = {"fail_run", "continue_workflow"};
constexpr std::string_view kFields[] = {"max_attempts", "delay_ms", "on_exhausted"};

}  // namespace

std::string_view to_string(StepFailureAction action) { return kActions[static_cast<std::size_t>(action)]; }

void RetryPolicy::to_json(json::Writer& w) const {
  w.begin_object().field("max_attempts", max_attempts).field("delay_ms", delay_ms);
  if (on_exhausted != StepFailureAction::fail_run) w.field("on_exhausted", to_string(on_exhausted));
  w.end_object();
}

json::Value RetryPolicy::to_value() const {
  json::Value v{{"max_attempts", max_attempts}, {"delay_ms", delay_ms}};
  // Must follow the same rule as to_json, or the two forms differ.
  if (on_exhausted != StepFailureAction::fail_run) v["on_exhausted"] = to_string(on_exhausted);
  return v;
}

RetryPolicy RetryPolicy::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct RetryPolicy", kFields);
  RetryPolicy out;
  out.max_attempts = r.required<std::uint32_t>("max_attempts");
  out.delay_ms = r.required<std::uint64_t>("delay_ms");
  if (const json::Value* action = r.find("on_exhausted")) {
    out.on_exhausted = static_cast<StepFailureAction>(json::read_unit_variant(*action, kActions));
  }
  return out;
}

}  // namespace nyx::flow
