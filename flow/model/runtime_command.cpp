/*
 * Turns a JSON object into one of the six RuntimeCommand alternatives. The tag under "type" is
 * resolved first, and its index picks a case. A RecordReader over the same object then pulls that
 * alternative's fields one by one, so the first bad field decides the error. Single and batched
 * steps both go through read_step, which keeps their required fields and their retry default the
 * same.
 */
#include "flow/model/runtime_command.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::flow {
namespace {

// The order matters: variant_index returns a position in this table and the switch in from_json is
// written against those numbers, so "wait_until" has to stay at index 4. The unknown-variant
// message lists the tags in this order too.
constexpr std::string_view kTags[] = {"complete",       "fail",       "schedule_step",
                                      "schedule_steps", "wait_until", "create_hook"};
constexpr std::string_view kCompleteFields[] = {"type", "output"};
constexpr std::string_view kFailFields[] = {"type", "error"};
constexpr std::string_view kStepFields[] = {"type", "step_id", "step_name", "input", "retry"};
constexpr std::string_view kStepsFields[] = {"type", "steps"};
constexpr std::string_view kWaitFields[] = {"type", "wait_id", "resume_at"};
constexpr std::string_view kHookFields[] = {"type", "hook_id", "token", "metadata"};

StepCommand read_step(const json::RecordReader& r) {
  StepCommand s;
  s.step_id = r.required<std::string>("step_id");
  s.step_name = r.required<std::string>("step_name");
  s.input = r.required<json::Value>("input");
  // Only an absent key gives the default. An explicit null still goes to the RetryPolicy reader,
  // which refuses it.
  s.retry = r.defaulted<RetryPolicy>("retry", RetryPolicy{});
  return s;
}

// An element of `steps`: a plain record with the fields of a scheduled step.
struct StepElement {
  StepCommand step;
  static StepElement from_json(const json::Value& v) {
    return {read_step(json::RecordReader(v, "struct StepCommand", kStepFields))};
  }
};

}  // namespace

RuntimeCommand RuntimeCommand::from_json(const json::Value& v) {
  // Checked before the lookup, so that 5 or null is reported as a wrong type and not as a missing
  // `type`.
  if (!v.is_object()) throw json::invalid_type(v, "internally tagged enum RuntimeCommand");
  const json::Value* tag = json::find_member(v, "type");
  if (tag == nullptr) throw json::missing_field("type");
  switch (json::variant_index(*tag, kTags)) {
    case 0: {
      json::RecordReader r(v, "struct variant RuntimeCommand::Complete", kCompleteFields);
      return {Complete{r.required<json::Value>("output")}};
    }
    case 1: {
      json::RecordReader r(v, "struct variant RuntimeCommand::Fail", kFailFields);
      return {Fail{r.required<std::string>("error")}};
    }
    case 2: {
      json::RecordReader r(v, "struct variant RuntimeCommand::ScheduleStep", kStepFields);
      return {ScheduleStep{read_step(r)}};
    }
    case 3: {
      json::RecordReader r(v, "struct variant RuntimeCommand::ScheduleSteps", kStepsFields);
      ScheduleSteps out;
      // The elements are temporaries of this loop, so each step can be moved out; the batch keeps
      // the order of the array.
      for (auto& e : r.required<std::vector<StepElement>>("steps")) out.steps.push_back(std::move(e.step));
      return {std::move(out)};
    }
    case 4: {
      json::RecordReader r(v, "struct variant RuntimeCommand::WaitUntil", kWaitFields);
      WaitUntil out;
      out.wait_id = r.required<std::string>("wait_id");
      out.resume_at = read_required_flow_time(r, "resume_at");
      return {std::move(out)};
    }
    // An unlisted tag has already thrown in variant_index, so only index 5, "create_hook", arrives
    // here.
    default: {
      json::RecordReader r(v, "struct variant RuntimeCommand::CreateHook", kHookFields);
      CreateHook out;
      out.hook_id = r.required<std::string>("hook_id");
      out.token = r.required<std::string>("token");
      out.metadata = r.defaulted<json::Value>("metadata", json::Value());
      return {std::move(out)};
    }
  }
}

}  // namespace nyx::flow
