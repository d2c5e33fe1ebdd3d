// The workflow code of a dynamic workflow: turns and steps as nested program
// calls of the real program tool, and the parallel_task step as a direct
// call of the host tool.
#include "core/dynamic_workflow/dynamic_workflow_runtime.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/registry_tool_invoker.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"
#include "core/workspace/services.hpp"
#include "flow/error/flow_error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::dynamic_workflow {
namespace {

using flow::FlowError;
using flow::FlowEvent;

// Run id, event id and time are fixed; only the sequence and the event differ between envelopes.
flow::FlowEventEnvelope envelope(std::uint64_t sequence, FlowEvent event) {
  return {"r1", sequence, "1b4e28ba-2fa1-41d2-883f-0016d3cca427", time::Timestamp::from_millis(0),
          std::move(event)};
}

// Answers every call with its own argument document as the script's result,
// so a test sees exactly what the runtime sent.
class MirrorProgram final : public tools::Tool {
 public:
  std::string name() const override { return "program"; }
  std::string description() const override { return "mirror"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value arguments,
                                                    tools::ToolContext) const override {
    // The arguments come back under "script_result", the key script_result() looks for, so the
    // value of run_step is the complete argument document of the program call.
    co_return tools::ToolOutput::success_with("ran").with_metadata({{"script_result", std::move(arguments)}});
  }
};

class DynamicWorkflowRuntimeTest : public ::testing::Test {
 protected:
  // Declared before the executor, whose initializer reads its path; members are built in this
  // order and destroyed in reverse, so the directory outlives the executor.
  nyx::testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 2, .blocking_threads = 2}};
  std::shared_ptr<tools::ToolExecutor> executor = tools::ToolExecutor::create(dir.path().string());

  // The allow list is fixed to "read", and the payload test expects exactly that value in the
  // argument document.
  DynamicWorkflowRuntime runtime_for(std::string source, std::shared_ptr<tools::ToolRegistry> registry,
                                     DynamicWorkflowScriptLimits limits = {}) {
    return DynamicWorkflowRuntime(registry->context(), tools::registry_tool_invoker(registry),
                                  std::make_shared<const std::string>(std::move(source)), {"read"}, limits);
  }
  // Uses the executor's own registry, so the source is really run as JavaScript, unlike in the
  // tests that register a mirror or an echo tool.
  DynamicWorkflowRuntime script(std::string source) {
    return runtime_for(std::move(source), executor->registry());
  }

  template <class T>
  std::string error_of(async::Awaitable<T> work) {
    // Returns a sentinel text when nothing is thrown, so a missing error shows up as a failed
    // comparison. Exceptions other than FlowError are not caught and fail the test by themselves.
    try {
      rt.block_on(std::move(work));
      return "no error";
    } catch (const FlowError& e) {
      return e.what();
    }
  }
  // History is empty and the ids are fixed at r1 and s1; a test that needs recorded events builds
  // its invocation by hand.
  static flow::StepInvocation step(std::string name, json::Value input = json::Value::object()) {
    return {"r1", "s1", std::move(name), {}, std::move(input)};
  }
  static flow::WorkflowInvocation turn(json::Value input = json::Value::object()) {
    return {"r1", flow::WorkflowSpec::host_embedded("wf", "1", "ptc", "run"), {}, std::move(input)};
  }
};

TEST_F(DynamicWorkflowRuntimeTest, AWorkflowTurnReadsTheScriptsAnswerAsACommand) {
  auto completes =
      script("async function run(ctx, inputs) { return {type: 'complete', output: inputs.input.n}; }");
  // The 5 travels from the turn's input through inputs.input.n into the command's output, which
  // covers both directions of the nested call.
  const auto command = rt.block_on(completes.run_workflow(turn({{"n", 5}})));
  const auto* complete = std::get_if<flow::RuntimeCommand::Complete>(&command.command);
  ASSERT_NE(complete, nullptr);
  EXPECT_EQ(complete->output, json::Value(5));

  struct Case {
    const char* source;
    const char* error_starts;
  } cases[] = {
      {"async function run() { return 'done'; }", "serialization error: invalid type: string \"done\""},
      {"async function run() { throw new Error('boom'); }", "runtime error: "},
  };
  // The two sources fail at different stages: the first runs well but its string is no command,
  // the second fails inside the script, so the error prefixes differ.
  for (const auto& c : cases) {
    auto r = script(c.source);
    const auto error = error_of(r.run_workflow(turn()));
    EXPECT_TRUE(error.starts_with(c.error_starts)) << c.source << ": " << error;
  }
  auto thrower = script("async function run() { throw new Error('boom'); }");
  // The prefix alone would pass with any text behind it; this makes sure the script's own message
  // is carried along.
  EXPECT_NE(error_of(thrower.run_workflow(turn())).find("boom"), std::string::npos);
}

TEST_F(DynamicWorkflowRuntimeTest, AStepIsTheScriptsValueNullIncluded) {
  auto r = script(
      "async function run(ctx, inputs) {\n"
      "  if (inputs.step_name === 'nothing') return null;\n"
      "  return {id: inputs.step_id, name: inputs.step_name, twice: inputs.input.x * 2, kind: inputs.kind};\n"
      "}");
  // A null answer is a valid step value and must not be taken for a missing script_result.
  EXPECT_EQ(rt.block_on(r.run_step(step("nothing"))), json::Value());
  // Only the exact name calls the host tool: another case is a script step.
  EXPECT_EQ(rt.block_on(r.run_step(step("Parallel_Task", {{"x", 4}}))),
            (json::Value{{"id", "s1"}, {"name", "Parallel_Task"}, {"twice", 8}, {"kind", "step"}}));
}

TEST_F(DynamicWorkflowRuntimeTest, TheProgramCallCarriesThePayloadAndOnlyTheLimitsGiven) {
  auto registry = tools::ToolRegistry::with_artifact_limits_and_workspace_services(
      dir.path(), 256, 1 << 20, workspace::WorkspaceServices::local(dir.path()));
  // The mirror takes the name "program", so the runtime's nested call lands on it and the source
  // "src" is never run.
  registry->register_tool(std::make_shared<MirrorProgram>());
  // Step s1 fails twice with the completion of s2 in between, which tests that the latest failure
  // replaces the earlier one and that outputs and failures are kept apart.
  std::vector<flow::FlowEventEnvelope> history = {
      envelope(1, FlowEvent::StepFailed{"s1", 1, "first"}),
      envelope(2, FlowEvent::StepCompleted{"s2", {{"v", 1}}}),
      envelope(3, FlowEvent::StepFailed{"s1", 2, "second"}),
  };
  auto bare = runtime_for("src", registry);
  // Step s3 has no event in the history: the payload describes the current step by its own keys
  // and past steps only through the recorded events.
  const auto document = rt.block_on(bare.run_step({"r1", "s3", "fetch", history, json::Value{{"url", "u"}}}));
  EXPECT_EQ(document.at("type"), "script");
  EXPECT_EQ(document.at("language"), "javascript");
  EXPECT_EQ(document.at("source"), "src");
  EXPECT_EQ(document.at("allowed_tools"), json::Value({"read"}));
  EXPECT_FALSE(document.contains("limits"));
  const auto& inputs = document.at("inputs");
  EXPECT_EQ(inputs.at("kind"), "step");
  EXPECT_EQ(inputs.at("run_id"), "r1");
  EXPECT_EQ(inputs.at("step_id"), "s3");
  EXPECT_EQ(inputs.at("step_name"), "fetch");
  EXPECT_EQ(inputs.at("input"), (json::Value{{"url", "u"}}));
  // All three envelopes are passed on, including the first failure that step_failures no longer
  // shows.
  EXPECT_EQ(inputs.at("history").size(), 3u);
  EXPECT_EQ(inputs.at("history")[2], history[2].to_value());
  EXPECT_EQ(inputs.at("step_outputs"), (json::Value{{"s2", {{"v", 1}}}}));
  EXPECT_EQ(inputs.at("step_failures"), (json::Value{{"s1", {{"attempt", 2}, {"error", "second"}}}}));

  // Two of the limits are set, and the exact comparison proves that the unset maxToolCalls is left
  // out rather than sent as null.
  auto limited = runtime_for("src", registry, {.timeout_ms = 500, .max_output_bytes = 64});
  EXPECT_EQ(rt.block_on(limited.run_step(step("s"))).at("limits"),
            (json::Value{{"timeoutMs", 500}, {"maxOutputBytes", 64}}));
}

TEST_F(DynamicWorkflowRuntimeTest, AParallelTaskStepCallsTheHostToolWithoutAScript) {
  auto registry = tools::ToolRegistry::with_artifact_limits_and_workspace_services(
      dir.path(), 256, 1 << 20, workspace::WorkspaceServices::local(dir.path()));
  registry->register_tool(tools::test_support::echo("parallel_task"));
  // No program tool at all: a script call would fail with "Unknown tool".
  auto r = runtime_for("never run", registry);
  // The echo tool turns its "content" argument into the output and "metadata" into the metadata,
  // so the comparison shows that the step's input reached it unwrapped.
  EXPECT_EQ(
      rt.block_on(r.run_step(step("parallel_task", {{"content", "fanned"}, {"metadata", {{"n", 2}}}}))),
      (json::Value{
          {"tool", "parallel_task"}, {"output", "fanned"}, {"exit_code", 0}, {"metadata", {{"n", 2}}}}));
  // Without metadata from the tool the key is still there, holding null, so a script can read it
  // without testing for it.
  EXPECT_EQ(rt.block_on(r.run_step(step("parallel_task", {{"content", "plain"}}))).at("metadata"),
            json::Value());
  // A refusal by the tool gives a nonzero exit code, and its output becomes the text of the
  // runtime error.
  EXPECT_EQ(error_of(r.run_step(step("parallel_task", {{"content", "refused"}, {"success", false}}))),
            "runtime error: refused");
  // Any other step name takes the script path, which fails in this registry; that proves the calls
  // above did not go through program.
  EXPECT_EQ(error_of(r.run_step(step("other"))), "runtime error: Unknown tool: program");
}

TEST_F(DynamicWorkflowRuntimeTest, AProgramResultWithoutScriptResultIsARuntimeError) {
  tools::ToolResult result;
  result.metadata = json::Value{{"other", 1}};
  // Covers both ways to the error: no metadata at all, and an object that lacks the key.
  for (const auto& metadata : {std::optional<json::Value>(), std::optional<json::Value>({{"other", 1}})}) {
    result.metadata = metadata;
    try {
      script_result(result);
      ADD_FAILURE() << "no error";
    } catch (const FlowError& e) {
      EXPECT_STREQ(e.what(), "runtime error: PTC program result did not include script_result metadata");
    }
  }
  // The counterpart of the loop above: the key is present with a null value, so there is no error.
  result.metadata = json::Value{{"script_result", nullptr}};
  EXPECT_EQ(script_result(result), json::Value());
}

}  // namespace
}  // namespace nyx::dynamic_workflow
