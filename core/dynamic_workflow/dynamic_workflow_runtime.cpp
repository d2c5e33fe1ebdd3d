/*
 * Serves a flow engine by turning each workflow turn or step into one nested tool call. The usual
 * path builds a JSON payload from the invocation and its recorded history, runs the script through
 * the invoker with that payload as inputs, and takes the answer out of the result's metadata. A
 * step named by kParallelTaskStep skips the script and goes to the host tool. On both paths
 * cancellation is checked before the exit code, so an aborted call is not mistaken for a failed
 * one.
 */
#include "core/dynamic_workflow/dynamic_workflow_runtime.hpp"

#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "base/json/error.hpp"
#include "core/tools/tool_invocation.hpp"
#include "flow/error/flow_error.hpp"

namespace nyx::dynamic_workflow {
namespace {

// A nested call cut short by the caller's cancellation is no failure of the
// step: the engine records nothing for it, and the step runs again when the
// run is resumed.
void stop_if_cancelled(const async::CancellationToken& token) {
  if (token.is_cancelled()) throw boost::system::system_error(boost::asio::error::operation_aborted);
}

}  // namespace

// Source and invoker are shared rather than copied, so they stay alive for as long as a call of
// this object needs them.
DynamicWorkflowRuntime::DynamicWorkflowRuntime(tools::ToolContext context,
                                               std::shared_ptr<tools::ToolInvoker> invoker,
                                               std::shared_ptr<const std::string> source,
                                               std::vector<std::string> allowed_tools,
                                               DynamicWorkflowScriptLimits limits)
    : context_(std::move(context)),
      invoker_(std::move(invoker)),
      source_(std::move(source)),
      allowed_tools_(std::move(allowed_tools)),
      limits_(limits) {}

async::Awaitable<flow::RuntimeCommand> DynamicWorkflowRuntime::run_workflow(
    flow::WorkflowInvocation invocation) {
  // The payload takes copies of the recorded events first; the input is moved in afterwards, which
  // leaves the history reference untouched.
  auto payload = invocation_payload("workflow", invocation.run_id, invocation.history);
  payload["input"] = std::move(invocation.input);
  const auto result = co_await run_script(std::move(payload));
  const auto value = script_result(result);
  try {
    // Only the conversion sits inside the try. An answer that is valid JSON but no command, such
    // as the plain string "done", becomes a serialization error, while a script that failed has
    // already thrown a runtime error above.
    co_return flow::RuntimeCommand::from_json(value);
  } catch (const json::Error& e) {
    throw flow::FlowError::serialization(e);
  }
}

async::Awaitable<json::Value> DynamicWorkflowRuntime::run_step(flow::StepInvocation invocation) {
  // The whole invocation is moved away here, so this test has to come before any field is taken
  // out for the script payload.
  if (invocation.step_name == kParallelTaskStep) co_return co_await run_tool_step(std::move(invocation));
  auto payload = invocation_payload("step", invocation.run_id, invocation.history);
  payload["step_id"] = std::move(invocation.step_id);
  payload["step_name"] = std::move(invocation.step_name);
  payload["input"] = std::move(invocation.input);
  co_return script_result(co_await run_script(std::move(payload)));
}

async::Awaitable<tools::ToolResult> DynamicWorkflowRuntime::run_script(json::Value payload) const {
  // The members are const and may serve several calls at once, so source and allow list are copied
  // into each argument document; only the payload is moved.
  json::Value arguments{{"type", "script"},
                        {"language", "javascript"},
                        {"source", *source_},
                        {"inputs", std::move(payload)},
                        {"allowed_tools", allowed_tools_}};
  // With no limits set the key is left out altogether instead of being sent as null or an empty
  // object.
  if (!limits_.empty()) arguments["limits"] = limits_.to_value();
  auto result =
      co_await invoker_->invoke(tools::ToolInvocation::nested("program", std::move(arguments)), context_);
  // Must precede the exit code test: a call ended by cancellation may come back as a failed
  // result, and a FlowError would then be recorded against the step.
  stop_if_cancelled(context_.cancellation);
  if (result.exit_code != 0) throw flow::FlowError::runtime(std::move(result.output));
  co_return result;
}

async::Awaitable<json::Value> DynamicWorkflowRuntime::run_tool_step(flow::StepInvocation invocation) const {
  // The script's allow list does not apply: the step is the workflow's own
  // call, judged by the invoker like any other.
  auto result = co_await invoker_->invoke(
      tools::ToolInvocation::nested(std::string(kParallelTaskStep), std::move(invocation.input)), context_);
  stop_if_cancelled(context_.cancellation);
  if (result.exit_code != 0) throw flow::FlowError::runtime(std::move(result.output));
  // The step's value wraps the tool result, so a later turn finds the text under "output". The
  // exit code is 0 whenever this is reached, and absent metadata turns into JSON null.
  co_return json::Value{{"tool", std::move(result.name)},
                        {"output", std::move(result.output)},
                        {"exit_code", result.exit_code},
                        {"metadata", result.metadata ? std::move(*result.metadata) : json::Value()}};
}

json::Value invocation_payload(std::string_view kind, std::string_view run_id,
                               const std::vector<flow::FlowEventEnvelope>& history) {
  json::Value outputs = json::Value::object();
  json::Value failures = json::Value::object();
  json::Value envelopes = json::Value::array();
  // Events are taken in the order given and assigned by step id, so the later one wins: failures
  // of s1 at attempts 1 and 2 leave only attempt 2. A step that failed and then completed appears
  // in both maps, since a completion does not remove the failure. Every event, of whatever kind,
  // also goes into the envelope list.
  for (const auto& envelope : history) {
    if (const auto* done = envelope.event.get_if<flow::FlowEvent::StepCompleted>()) {
      outputs[done->step_id] = done->output;
    } else if (const auto* failed = envelope.event.get_if<flow::FlowEvent::StepFailed>()) {
      failures[failed->step_id] = json::Value{{"attempt", failed->attempt}, {"error", failed->error}};
    }
    envelopes.push_back(envelope.to_value());
  }
  return json::Value{{"kind", kind},
                     {"run_id", run_id},
                     {"history", std::move(envelopes)},
                     {"step_outputs", std::move(outputs)},
                     {"step_failures", std::move(failures)}};
}

json::Value script_result(const tools::ToolResult& result) {
  if (result.metadata && result.metadata->is_object()) {
    const auto it = result.metadata->find("script_result");
    // Presence of the key decides, not its value, so a script that returns null gives null here
    // instead of an error.
    if (it != result.metadata->end()) return *it;
  }
  throw flow::FlowError::runtime("PTC program result did not include script_result metadata");
}

}  // namespace nyx::dynamic_workflow
