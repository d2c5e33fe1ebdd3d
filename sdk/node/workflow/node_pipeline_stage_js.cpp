/*
 * Asks a JavaScript callback for an item's next step and turns its answer into an AgentStepSpec.
 * NodePipelineStage::invoke packs the item and the previous outcome as JSON, awaits the callback,
 * and has parse_js_step_spec read the reply. An empty optional is the single way to say "no step",
 * used alike for a failed call, a time-out and an answer of the wrong shape.
 */
#include "sdk/node/workflow/node_pipeline_stage_js.hpp"

#include <string>
#include <utility>
#include <variant>

#include "sdk/node/arguments.hpp"
#include "sdk/node/callbacks/callback_call_js.hpp"

namespace nyx::node {

namespace {

using StageReply = std::optional<orchestration::AgentStepSpec>;

std::optional<std::string> string_property(const Napi::Object& o, const char* name) {
  Napi::Value v = o.Get(name);
  if (!v.IsString()) return std::nullopt;
  return v.As<Napi::String>().Utf8Value();
}

// The type test comes before the choice of name: with taskId 7 and task_id "a" the result is "a".
std::optional<std::string> string_property(const Napi::Object& o, const char* camel, const char* snake) {
  if (auto v = string_property(o, camel)) return v;
  return string_property(o, snake);
}

std::optional<std::uint32_t> step_limit_property(const Napi::Object& o) {
  for (const char* name : {"maxSteps", "max_steps"}) {
    Napi::Value v = o.Get(name);
    if (v.IsNumber()) return read_u32(v);
  }
  return std::nullopt;
}

// Required fields are tested one by one before any is moved into the spec, so a partly filled spec
// is not returned. Values are not coerced: a numeric prompt means no step.
StageReply parse_step_object(const Napi::Object& o) {
  orchestration::AgentStepSpec spec;
  auto task_id = string_property(o, "taskId", "task_id");
  if (!task_id) return std::nullopt;
  auto agent = string_property(o, "agent");
  if (!agent) return std::nullopt;
  auto prompt = string_property(o, "prompt");
  if (!prompt) return std::nullopt;
  spec.task_id = std::move(*task_id);
  spec.agent = std::move(*agent);
  spec.prompt = std::move(*prompt);
  spec.description = string_property(o, "description").value_or("");
  if (auto limit = step_limit_property(o)) spec.max_steps = *limit;
  spec.parent_session_id = string_property(o, "parentSessionId", "parent_session_id");
  return spec;
}

// {"item", "previous"}: the outcome's own JSON form, null before the first
// step. Read back without the limit for outside text: the text is ours.
json::Value stage_argument(const std::optional<orchestration::StepOutcome>& previous, json::Value item) {
  json::Value argument = json::Value::object();
  argument["item"] = std::move(item);
  argument["previous"] = previous ? json::Value::parse(previous->to_compact_json()) : json::Value(nullptr);
  return argument;
}

}  // namespace

std::optional<orchestration::AgentStepSpec> parse_js_step_spec(const Napi::Value& value) {
  // Node-API wrappers count a function as an object, so functions need a test of their own.
  if (!value.IsObject() || value.IsFunction()) return std::nullopt;
  try {
    return parse_step_object(value.As<Napi::Object>());
  } catch (const Napi::Error&) {
    return std::nullopt;  // a throwing getter: caught, so nothing stays pending
  }
}

async::Awaitable<std::optional<orchestration::AgentStepSpec>> NodePipelineStage::invoke(
    std::optional<orchestration::StepOutcome> previous, json::Value item) const {
  // The converter copies the reply into plain C++ strings and numbers, so no JavaScript handle
  // leaves it.
  CallbackRequest<StageReply> request{json_callback_arguments(stage_argument(previous, std::move(item))),
                                      [](Napi::Env, CallbackOutcome outcome) -> StageReply {
                                        if (std::holds_alternative<CallbackFailure>(outcome))
                                          return std::nullopt;
                                        return parse_js_step_spec(std::get<Napi::Value>(outcome));
                                      }};
  auto answer = co_await call_and_await(stage_, std::move(request), timeout_ms_);
  // StageReply is itself optional: an answer that names no step leaves here, and a call that
  // yielded no reply leaves by the line below.
  if (auto* reply = std::get_if<StageReply>(&answer)) co_return std::move(*reply);
  co_return std::nullopt;
}

std::shared_ptr<const orchestration::PipelineStage> NodePipelineStage::as_pipeline_stage(
    std::shared_ptr<const NodePipelineStage> stage) {
  // The closure owns the stage, and invoke reads its fields through `this`, so the PipelineStage
  // must outlive the awaitable it returned.
  return std::make_shared<const orchestration::PipelineStage>(
      [stage = std::move(stage)](std::optional<orchestration::StepOutcome> previous, json::Value item) {
        return stage->invoke(std::move(previous), std::move(item));
      });
}

}  // namespace nyx::node
