// A dynamic workflow as the model calls it: the loop over the real
// OpenAI-compatible client against the local chat-completions server, the
// session's program tool and a workspace directory. Every nested call, the
// parallel_task step's too, passes the loop's own checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/dynamic_workflow/dynamic_workflow_tool.hpp"
#include "core/llm/openai/client.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::dynamic_workflow {
namespace {

using nyx::testing::OpenAiFixture;

// What the tests look at after a run: the result of the workflow as the model received it, and how
// many requests reached the server.
struct LoopRun {
  std::string tool_content;
  std::size_t requests = 0;
};

// One model turn calling dynamic_workflow with `arguments`, then "Done.".
LoopRun run_through_loop(const std::filesystem::path& workspace, json::Value arguments,
                         std::shared_ptr<permissions::PermissionPolicy> policy) {
  OpenAiFixture server;
  async::Runtime rt{{.worker_threads = 2, .blocking_threads = 4}};
  auto client = std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  client->with_base_url(server.base_url() + "/v1/");
  client->set_clock(std::make_shared<async::ManualClock>(true));
  auto executor = tools::ToolExecutor::create(workspace.string());
  // Registration must come before the definition is fetched from the registry further down, as
  // that result is dereferenced at once.
  register_dynamic_workflow(executor->registry());
  // Stands in for the delegation tool: it echoes its arguments.
  executor->registry()->register_tool(tools::test_support::echo("parallel_task"));

  agent::AgentLoop loop;
  loop.llm_client = client;
  loop.tool_executor = executor;
  loop.tool_context = std::make_shared<const tools::ToolContext>(tools::ToolContext::create(workspace));
  // The model is offered dynamic_workflow alone. The parallel_task tool is in the registry but not
  // in this list, so in these tests it is reached through a workflow step.
  loop.config.tools = {executor->registry()->get("dynamic_workflow")->definition()};
  loop.config.clock = std::make_shared<agent::test::RecordingClock>();
  loop.config.permission_checker = std::move(policy);
  agent::test::EventChannel events;

  // The answers are queued before the loop runs and are used in this order: the first request gets
  // the tool call, the second the closing text.
  server.answer({
      OpenAiFixture::stream(
          nyx::testing::openai::stream_tool_turn({{"call_w", "dynamic_workflow", std::move(arguments)}})),
      OpenAiFixture::stream(nyx::testing::openai::stream_text_turn({"Done."})),
  });
  const agent::AgentResult result = rt.block_on(
      loop.execute_loop({}, "Run the workflow", "session-wf", events.sender(), {}, std::nullopt, true));
  EXPECT_EQ(result.text, "Done.");
  LoopRun out;
  out.requests = server.request_count();
  // Without a second request there is no tool result to read, so the content stays empty. Callers
  // assert the count of 2 first, which makes this case fail clearly.
  if (out.requests < 2) return out;
  // Index 1 is the second request. It carries the conversation so far, including the tool message
  // with the outcome of the workflow.
  const json::Value body = server.request_body(1);
  for (const auto& m : body.at("messages")) {
    if (m.value("role", "") == "tool") out.tool_content = m.value("content", "");
  }
  return out;
}

// Everything is allowed except the names given, so nested calls run without a question to a user,
// and a denied name shows that the deny list wins over the default.
std::shared_ptr<permissions::PermissionPolicy> allowing(std::vector<std::string> denied) {
  auto policy = std::make_shared<permissions::PermissionPolicy>();
  for (auto& d : denied) policy->deny.emplace_back(std::move(d));
  policy->default_decision = permissions::PermissionDecision::Allow;
  return policy;
}

TEST(DynamicWorkflowLoop, TwoStepsCompleteAndLeaveTheRunsLogInTheWorkspace) {
  nyx::testing::TempDir dir;
  const auto workspace = dir.path();
  // The script is entered several times. The first pass finds no outputs and schedules both steps.
  // Each step is then entered with kind 'step', reads the file and joins the boolean to its id, so
  // step one yields "trueone". The last pass finds the outputs and completes with both.
  const std::string source =
      "async function run(ctx, inputs) {\n"
      "  if (inputs.kind === 'step') return (await ctx.read('a.txt')).output.includes('hello') + "
      "inputs.step_id;\n"
      "  const out = inputs.step_outputs;\n"
      "  if (!out.one) return {type: 'schedule_steps', steps: [\n"
      "    {step_id: 'one', step_name: 'check', input: {}}, {step_id: 'two', step_name: 'check', input: "
      "{}}]};\n"
      "  return {type: 'complete', output: [out.one, out.two]};\n"
      "}";
  // The file must exist before the run, since both steps look for "hello" in it.
  dir.write("a.txt", "hello\n");
  const auto run = run_through_loop(workspace, {{"source", source}, {"run_id", "wf-1"}}, allowing({}));
  ASSERT_EQ(run.requests, 2u);
  // The array reaches the model as JSON indented by two spaces, in the order the script chose.
  EXPECT_EQ(run.tool_content, "[\n  \"trueone\",\n  \"truetwo\"\n]");
  // The run_id from the arguments names the log file, which is still there after the loop and its
  // tools are gone.
  EXPECT_TRUE(std::filesystem::is_regular_file(workspace / ".nyx/workflow/wf-1.jsonl"));
}

TEST(DynamicWorkflowLoop, AParallelTaskStepIsJudgedByTheLoopsGate) {
  // The first pass has no output for 'fan' and schedules it as a parallel_task step; the next pass
  // returns what the echo tool gave back. With max_attempts at 1 a denied step fails the run at
  // once instead of being tried again.
  const std::string source =
      "async function run(ctx, inputs) {\n"
      "  if ('fan' in inputs.step_outputs) return {type: 'complete', output: "
      "inputs.step_outputs.fan.output};\n"
      "  return {type: 'schedule_step', step_id: 'fan', step_name: 'parallel_task',\n"
      "          input: {content: 'fanned out'}, retry: {max_attempts: 1, delay_ms: 0}};\n"
      "}";
  // The same script runs under both policies. When allowed, the echoed text comes back as a JSON
  // string, quotes included. When denied, the run's error becomes the tool result.
  struct Case {
    std::vector<std::string> denied;
    std::string content;
  } cases[] = {
      {{}, "\"fanned out\""},
      {{"parallel_task"},
       "runtime error: Permission denied: Tool 'parallel_task' is blocked by permission policy."},
  };
  for (const auto& c : cases) {
    // A new directory for each case keeps the files of one run away from the other.
    nyx::testing::TempDir dir;
    const auto run = run_through_loop(dir.path(), {{"source", source}}, allowing(c.denied));
    // Two requests are expected in both cases: a denied step ends the workflow, not the
    // conversation, and the model still gets its next turn.
    ASSERT_EQ(run.requests, 2u);
    EXPECT_TRUE(run.tool_content.starts_with(c.content)) << run.tool_content;
  }
}

}  // namespace
}  // namespace nyx::dynamic_workflow
