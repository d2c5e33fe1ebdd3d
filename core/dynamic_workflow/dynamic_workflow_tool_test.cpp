// The dynamic_workflow tool over the session's real program tool and a real
// workspace directory: the run's log in .nyx/workflow, resumption by run id,
// the refused history locations, inline retries and the result document.
#include "core/dynamic_workflow/dynamic_workflow_tool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "async/runtime.hpp"
#include "base/encoding/sha256.hpp"
#include "base/fs/unique_fd.hpp"
#include "core/dynamic_workflow/history_directory.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/workspace/services.hpp"
#include "flow/error/flow_error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::dynamic_workflow {
namespace {

// Schedules a, then b, then completes with both outputs.
constexpr const char* kTwoSteps =
    "async function run(ctx, inputs) {\n"
    "  if (inputs.kind === 'step') return {step: inputs.step_id, n: inputs.input.n};\n"
    "  const out = inputs.step_outputs;\n"
    "  if (!out.a) return {type: 'schedule_step', step_id: 'a', step_name: 'work', input: {n: 1}};\n"
    "  if (!out.b) return {type: 'schedule_step', step_id: 'b', step_name: 'work', input: {n: 2}};\n"
    "  return {type: 'complete', output: {a: out.a.n, b: out.b.n}};\n"
    "}";

// One step whose first attempt fails; `delay` is its retry delay in ms.
std::string flaky_step(int delay) {
  // Doubled braces come out of fmt as single ones, so the only placeholder is the delay. The step
  // knows its second attempt by a step_retrying event in its history; with max_attempts 2 that
  // attempt is also the last, so the script has to succeed there.
  return fmt::format(
      "async function run(ctx, inputs) {{\n"
      "  if (inputs.kind === 'step') {{\n"
      "    if (!inputs.history.some(e => e.event.type === 'step_retrying')) throw new Error('first try');\n"
      "    return 'second try';\n"
      "  }}\n"
      "  if ('s' in inputs.step_outputs) return {{type: 'complete', output: inputs.step_outputs.s}};\n"
      "  return {{type: 'schedule_step', step_id: 's', step_name: 'flaky', input: {{}},\n"
      "          retry: {{max_attempts: 2, delay_ms: {}}}}};\n"
      "}}",
      delay);
}

// Each recorded event takes one line of the log, so this counts events. A file that cannot be
// opened reads as 0 lines.
std::size_t line_count(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Gives each test its own workspace, runtime and tool. Members are built in declaration order and
// destroyed in reverse: ws is computed from dir, and the tool and executor go before the runtime
// that ran their coroutines. The workspace is a subdirectory, which leaves room beside it for an
// outside directory.
class DynamicWorkflowToolTest : public ::testing::Test {
 protected:
  nyx::testing::TempDir dir;
  std::filesystem::path ws = dir.path() / "ws";
  async::Runtime rt{{.worker_threads = 2, .blocking_threads = 4}};
  std::shared_ptr<tools::ToolExecutor> executor;
  std::shared_ptr<DynamicWorkflowTool> tool;

  void SetUp() override {
    std::filesystem::create_directories(ws);
    executor = tools::ToolExecutor::create(ws.string());
    tool = std::make_shared<DynamicWorkflowTool>(executor->registry());
  }
  // Runs execute to its end on the runtime and lets its exceptions through to the test. Without a
  // context each call gets a new one on ws, so a cancellation in one call does not carry over to
  // the next.
  tools::ToolOutput call(json::Value arguments, std::optional<tools::ToolContext> context = std::nullopt) {
    return rt.block_on(
        tool->execute(std::move(arguments), context ? *context : tools::ToolContext::create(ws)));
  }
  // The reference points into out, so the output must outlive it. An output without metadata, such
  // as a refusal, makes value() throw and the test fail.
  static const json::Value& document(const tools::ToolOutput& out) {
    return out.metadata.value().at("dynamic_workflow");
  }
  std::filesystem::path history_file(std::string_view run_id) const {
    return ws / ".nyx" / "workflow" / fmt::format("{}.jsonl", run_id);
  }
};

TEST_F(DynamicWorkflowToolTest, ARunCompletesIntoTheWorkspaceAndResumesByItsId) {
  const auto first = call({{"source", kTwoSteps}, {"run_id", "run-1"}});
  ASSERT_TRUE(first.success) << first.content;
  EXPECT_EQ(first.content, "{\n  \"a\": 1,\n  \"b\": 2\n}");
  const auto& doc = document(first);
  EXPECT_EQ(doc.at("run_id"), "run-1");
  EXPECT_EQ(doc.at("status"), "Completed");
  EXPECT_EQ(doc.at("source_hash"), encoding::sha256_hex(kTwoSteps));
  EXPECT_EQ(doc.at("snapshot").at("status"), "completed");
  const auto recorded = line_count(history_file("run-1"));
  // Sequences count from 1 without gaps, so the last one equals the number of log lines and of
  // history entries.
  EXPECT_EQ(doc.at("last_sequence"), recorded);
  EXPECT_EQ(doc.at("history").size(), recorded);

  // The same run again records nothing; another source is refused.
  const auto again = call({{"source", kTwoSteps}, {"run_id", "run-1"}});
  EXPECT_TRUE(again.success) << again.content;
  EXPECT_EQ(line_count(history_file("run-1")), recorded);
  // The added newline changes nothing the script does, yet it makes another source, so the old log
  // must not be continued with it.
  const auto changed = call({{"source", std::string(kTwoSteps) + "\n"}, {"run_id", "run-1"}});
  EXPECT_FALSE(changed.success);
  EXPECT_NE(changed.content.find("workflow spec differs"), std::string::npos) << changed.content;
  EXPECT_FALSE(changed.metadata);
  EXPECT_EQ(line_count(history_file("run-1")), recorded);

  // Without an id the run gets a fresh one, and its file that name.
  const auto fresh = call({{"source", "async function run() { return {type: 'complete', output: 'x'}; }"}});
  EXPECT_EQ(fresh.content, "\"x\"");
  const std::string id = document(fresh).at("run_id");
  EXPECT_EQ(id.size(), 36u);
  // A version 4 UUID has groups of 8, 4, 4, 4 and 12 digits, 36 characters with the four dashes;
  // index 14 = 8 + 1 + 4 + 1 starts the third group, whose first digit is the version.
  EXPECT_EQ(id[14], '4');
  EXPECT_TRUE(std::filesystem::is_regular_file(history_file(id)));
}

TEST_F(DynamicWorkflowToolTest, BadArgumentsAndRefusedHistoryLocationsTouchNothing) {
  for (const auto& arguments : {json::Value::object(), json::Value{{"source", 3}}}) {
    const auto out = call(arguments);
    EXPECT_EQ(out, tools::ToolOutput::error("dynamic_workflow requires source"));
  }
  // A slash would make the id a path of two levels. The id has to be turned down before any
  // directory is made, which the missing .nyx shows.
  const auto bad_id = call({{"source", kTwoSteps}, {"run_id", "a/b"}});
  EXPECT_FALSE(bad_id.success);
  EXPECT_EQ(bad_id.content, flow::FlowError::invalid_run_id("a/b").what());
  EXPECT_FALSE(std::filesystem::exists(ws / ".nyx"));

  const auto outside = dir.path() / "outside";
  std::filesystem::create_directories(outside);
  const auto history = (ws / ".nyx/workflow/r.jsonl").string();
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string refusal;
  } cases[] = {
      {".nyx a link", [&] { std::filesystem::create_directory_symlink(outside, ws / ".nyx"); },
       "refusing to use symlinked dynamic workflow directory .nyx"},
      {".nyx a file", [&] { std::ofstream(ws / ".nyx") << "x"; },
       "dynamic workflow path .nyx exists but is not a directory"},
      {"workflow a link out",
       [&] {
         // A real .nyx lets the first level pass, so the refusal has to come from the second.
         std::filesystem::create_directories(ws / ".nyx");
         std::filesystem::create_directory_symlink(outside, ws / ".nyx/workflow");
       },
       "refusing to use symlinked dynamic workflow directory .nyx/workflow"},
      {"history a directory", [&] { std::filesystem::create_directories(ws / ".nyx/workflow/r.jsonl"); },
       "dynamic workflow history path " + history + " exists but is not a file"},
      {"history a link",
       [&] {
         std::filesystem::create_directories(ws / ".nyx/workflow");
         // The target does not exist. Opening the link for creation would make r.jsonl in outside,
         // which the emptiness check below would catch.
         std::filesystem::create_symlink(outside / "r.jsonl", ws / ".nyx/workflow/r.jsonl");
       },
       "refusing to read or append symlinked dynamic workflow history " + history},
  };
  for (const auto& c : cases) {
    // remove_all deletes a link itself and not what it points to, so outside survives for the next
    // case.
    std::filesystem::remove_all(ws / ".nyx");
    c.arrange();
    EXPECT_EQ(call({{"source", kTwoSteps}, {"run_id", "r"}}), tools::ToolOutput::error(c.refusal)) << c.name;
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << c.name;
  }
}

TEST_F(DynamicWorkflowToolTest, TheStoresOpenerRefusesALinkSwappedInAfterTheChecks) {
  const auto outside = dir.path() / "outside";
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(ws / ".nyx");
  const auto opener = confined_history_opener(ws);
  // .nyx exists but workflow does not: without create the opener gives an invalid descriptor and
  // leaves the level missing; with create it makes it.
  EXPECT_FALSE(opener(false));
  const auto made = opener(true);
  EXPECT_TRUE(made);
  EXPECT_TRUE(std::filesystem::is_directory(ws / ".nyx/workflow"));
  // Stands in for a swap between the checks and the open. Plain remove is enough because the new
  // directory is still empty.
  std::filesystem::remove(ws / ".nyx/workflow");
  std::filesystem::create_directory_symlink(outside, ws / ".nyx/workflow");
  for (const bool create : {false, true}) {
    try {
      opener(create);
      ADD_FAILURE() << "the link was followed";
    } catch (const flow::FlowError& e) {
      EXPECT_STREQ(e.what(),
                   "event store error: refusing to use symlinked dynamic workflow directory .nyx/workflow");
    }
  }
}

TEST_F(DynamicWorkflowToolTest, TheAllowListAndLimitsReachEveryScriptCall) {
  // The script reports what the program call let it reach.
  const char* report =
      "async function run(ctx, inputs) {\n"
      "  let readable = true;\n"
      "  try { await ctx.tool('ls', {}); } catch (e) { readable = false; }\n"
      "  return {type: 'complete', output: readable};\n"
      "}";
  struct Case {
    // Null stands for leaving the argument out, which puts no allow list on the script. In the
    // second case 3 is not a string and program is never allowed, so read alone remains and ls is
    // out of reach.
    json::Value allowed;
    bool ls_reached;
  } cases[] = {
      {json::Value(), true},
      {{"read", "read", 3, "program"}, false},
      {{"ls", "dynamic_workflow"}, true},
  };
  for (const auto& c : cases) {
    json::Value arguments{{"source", report}};
    if (!c.allowed.is_null()) arguments["allowed_tools"] = c.allowed;
    const auto out = call(arguments);
    EXPECT_EQ(out.content, c.ls_reached ? "true" : "false") << c.allowed.dump();
  }
  EXPECT_EQ(sanitize_allowed_tools({"read", "read", "program", "parallel_task", "dynamic_workflow", "ls"}),
            (std::vector<std::string>{"ls", "read"}));

  // A call limit of 1 lets the first tool call through and stops the second;
  // a limits record that does not read is no limits at all.
  const char* two_calls =
      "async function run(ctx) {\n"
      "  await ctx.tool('ls', {});\n"
      "  try { await ctx.tool('ls', {}); } catch (e) { return {type: 'complete', output: 'stopped'}; }\n"
      "  return {type: 'complete', output: 'both'};\n"
      "}";
  // With maxToolCalls 1 the second ls throws into the script's catch, and the unknown key is
  // ignored. In the other record timeoutMs is not a number, which voids the whole record, the
  // valid maxToolCalls included, so both calls pass.
  struct Limits {
    json::Value limits;
    const char* text;
  } limits[] = {
      {{{"maxToolCalls", 1}, {"extra", true}}, "\"stopped\""},
      {{{"maxToolCalls", 1}, {"timeoutMs", "soon"}}, "\"both\""},
  };
  for (const auto& l : limits) {
    EXPECT_EQ(call({{"source", two_calls}, {"limits", l.limits}}).content, l.text) << l.limits.dump();
  }
}

// 30 ms lies within the 5 second kInlineRetryHorizon, so the call waits and finishes the run
// itself; 60 seconds lies beyond it, so the call returns with the run suspended.
TEST_F(DynamicWorkflowToolTest, ARetryDueSoonIsWaitedForAndALaterOneEndsTheCall) {
  const auto soon = call({{"source", flaky_step(30)}, {"run_id", "soon"}});
  EXPECT_TRUE(soon.success) << soon.content;
  EXPECT_EQ(soon.content, "\"second try\"");

  const auto later = call({{"source", flaky_step(60'000)}, {"run_id", "later"}});
  EXPECT_FALSE(later.success);
  EXPECT_EQ(later.content,
            "dynamic_workflow ended without a terminal result: Suspended; workflow status: Suspended");
  EXPECT_EQ(document(later).at("status"), "Suspended");
  const std::string error = document(later).at("snapshot").at("steps").at("s").at("error");
  EXPECT_TRUE(error.starts_with("runtime error: program script error:\nError: first try")) << error;
}

// The 3 second delay is under the 5 second horizon, so the call waits, and the manual clock is
// never advanced, so cancellation is the only thing here that can end the wait.
TEST_F(DynamicWorkflowToolTest, CancellingTheWaitForARetryEndsTheCall) {
  auto clock = std::make_shared<async::ManualClock>();
  tool = std::make_shared<DynamicWorkflowTool>(executor->registry(), std::nullopt, clock);
  auto context = tools::ToolContext::create(ws);
  auto handle = rt.spawn(tool->execute({{"source", flaky_step(3'000)}, {"run_id", "c"}}, context));
  // Cancelling earlier could hit a script call instead of the wait, so the test first blocks until
  // the tool sleeps on the clock.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  context.cancellation.cancel();
  const auto out = rt.block_on(handle.join());
  EXPECT_EQ(out, tools::ToolOutput::error("dynamic_workflow cancelled while waiting for a scheduled retry"));
}

TEST_F(DynamicWorkflowToolTest, FailedRunsCarryTheirErrorAndWorkspacesWithoutALocalRootKeepNothing) {
  const auto failed = call({{"source", "async function run() { return {type: 'fail', error: 'gave up'}; }"}});
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.content, "gave up");
  EXPECT_EQ(document(failed).at("status"), "Failed");

  // The services are copied so that local_root can be cleared; the context still names ws, which
  // shows that the missing local root alone decides for the memory store.
  auto services = std::make_shared<workspace::WorkspaceServices>(*workspace::WorkspaceServices::local(ws));
  services->local_root.reset();
  const auto remote = tools::ToolContext::create(ws).with_workspace_services(services);
  std::vector<std::string> creations;
  for (int i = 0; i < 2; ++i) {
    const auto out = call({{"source", kTwoSteps}, {"run_id", "mem"}}, remote);
    EXPECT_TRUE(out.success) << out.content;
    creations.push_back(document(out).at("history")[0].at("event_id"));
  }
  // A new run each time.
  EXPECT_NE(creations[0], creations[1]);
  EXPECT_FALSE(std::filesystem::exists(history_file("mem")));
}

TEST_F(DynamicWorkflowToolTest, WithASenderAndAGraphBindingTheRunReachesBoth) {
  flow_graph::FlowGraphObserver::Handles binding{std::make_shared<flow_graph::SharedGraphRuntime>(),
                                                 std::make_shared<flow_graph::LastProjectionError>(),
                                                 std::make_shared<flow_graph::FlowGraphProjectionStats>()};
  tool = std::make_shared<DynamicWorkflowTool>(executor->registry(), binding);
  // 256 slots hold far more than the 13 events expected, so nothing is overwritten before the loop
  // below reads them. The subscription comes before the call because a receiver gets only what is
  // sent after it subscribes.
  auto tx = async::broadcast::channel<events::AgentEvent>(256);
  auto rx = tx.subscribe();
  auto context = tools::ToolContext::create(ws).with_session_id("sess").with_agent_event_tx(tx);
  const auto out = call({{"source", kTwoSteps}, {"run_id", "seen"}}, context);
  ASSERT_TRUE(out.success) << out.content;

  std::vector<std::string> kinds;
  for (;;) {
    auto got = rx.try_recv();
    const auto* e = std::get_if<events::AgentEvent>(&got);
    if (!e) break;
    kinds.emplace_back(e->tag());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"planning_start", "task_updated", "planning_end", "task_updated",
                                             "step_start", "task_updated", "step_end", "task_updated",
                                             "planning_end", "task_updated", "step_start", "task_updated",
                                             "step_end"}));
  EXPECT_EQ(binding.stats->projections_applied.load(), document(out).at("last_sequence"));
  EXPECT_EQ(binding.runtime->runtime.graph().objects.at("flow:run:seen").data.at("status"), "completed");
}

// The first call cancels its caller and fails; later ones succeed.
class CancelsOnce final : public tools::Tool {
 public:
  // A step of this name calls the tool instead of the script's step branch, which the script below
  // therefore lacks.
  std::string name() const override { return "parallel_task"; }
  std::string description() const override { return "cancels once"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value, tools::ToolContext context) const override {
    if (calls_.fetch_add(1) == 0) {
      context.cancellation.cancel();
      co_return tools::ToolOutput::error("cancelled");
    }
    co_return tools::ToolOutput::success_with("ran");
  }

 private:
  mutable std::atomic<int> calls_{0};
};

TEST_F(DynamicWorkflowToolTest, ACancelledStepIsNoFailureAndRunsAgainOnResume) {
  executor->registry()->register_tool(std::make_shared<CancelsOnce>());
  // One attempt is all the step has: a recorded failure would use it up, and the resumed run could
  // not succeed.
  const json::Value arguments{
      {"source",
       "async function run(ctx, inputs) {\n"
       "  if ('p' in inputs.step_outputs) return {type: 'complete', output: inputs.step_outputs.p.output};\n"
       "  return {type: 'schedule_step', step_id: 'p', step_name: 'parallel_task', input: {},\n"
       "          retry: {max_attempts: 1, delay_ms: 0}};\n"
       "}"},
      {"run_id", "cancelled"}};
  // Cancellation comes out of execute as an exception, not as a failed output, so there is no
  // document to look at and the log is read instead.
  EXPECT_THROW(call(arguments), boost::system::system_error);
  std::ifstream log(history_file("cancelled"));
  std::string line, last;
  while (std::getline(log, line)) last = line;
  // The log stops at the start of the attempt, with no failure or completion after it, which is
  // what lets a resume run it again.
  EXPECT_NE(last.find("\"step_started\""), std::string::npos) << last;

  // With its only attempt still open, the step runs again.
  const auto resumed = call(arguments);
  EXPECT_TRUE(resumed.success) << resumed.content;
  EXPECT_EQ(resumed.content, "\"ran\"");
}

}  // namespace
}  // namespace nyx::dynamic_workflow
