// A whole run as a host runs it: the loop over the real OpenAI-compatible
// client, streamed, against the local chat-completions server, with a tool
// that reads and writes real files through the workspace services.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "base/json/value.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_mode.hpp"
#include "core/agent/invocation_context.hpp"
#include "core/agent/planning_prompts.hpp"
#include "core/agent/turn_test_support.hpp"
#include "core/delegation/registration.hpp"
#include "core/hitl/confirmation_manager.hpp"
#include "core/llm/openai/client.hpp"
#include "core/permissions/permission_checker.hpp"
#include "core/permissions/permission_policy.hpp"
#include "core/queue/session_lane_queue.hpp"
#include "core/tools/tool.hpp"
#include "core/tools/tool_context.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/workspace/services.hpp"
#include "testing/allow_all_permissions.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

using testing::OpenAiFixture;
using Wire = json::OrderedValue;

// Reads, writes or appends to a file of the workspace, only through the
// services its context carries.
class NotebookTool final : public tools::Tool {
 public:
  // The executor and the model's calls find the tool by this name; it is also the default name in
  // Call, so the two strings must stay equal.
  std::string name() const override { return "notebook"; }
  std::string description() const override { return "Reads, writes or appends to a workspace file."; }
  json::Value parameters() const override {
    // Only op and path are required: a read has no use for text, and execute takes a missing text
    // as an empty string.
    return {{"type", "object"},
            {"properties",
             {{"op", {{"type", "string"}, {"enum", {"read", "write", "append"}}}},
              {"path", {{"type", "string"}}},
              {"text", {{"type", "string"}}}}},
            {"required", {"op", "path"}}};
  }
  // The arguments and the context come by value, so the coroutine's frame owns them across each
  // suspension. Failures inside the try, from resolving the path to writing, become an error
  // output that the model gets to read, so the loop goes on to its next turn.
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value args,
                                                    tools::ToolContext context) const override {
    auto services = context.workspace_services;
    const std::string op = args.value("op", "");
    std::string outcome;
    try {
      // Each op resolves its path first, so a path the resolver refuses throws before any file is
      // touched. "../outside.txt" ends here and comes back through the catch below.
      const workspace::WorkspacePath path = services->path_resolver->normalize(args.value("path", ""));
      std::string text = args.value("text", "");
      if (op == "read") {
        auto read = services->file_system->read_text(path);
        outcome = co_await std::move(read);
        co_return tools::ToolOutput::success_with(std::move(outcome));
      }
      if (op == "append") {
        auto read = services->file_system->read_text(path);
        // co_await binds tighter than +, so the old content comes first: "# Plan\n- alpha\n" and
        // then "- beta\n".
        text = co_await std::move(read) + text;
      }
      // An append arrives here with the joined text and rewrites the whole file. Its line count is
      // therefore that of the file, 3 after adding one line to two, and not that of the added
      // text.
      auto write = services->file_system->write_text(path, std::move(text));
      const workspace::WorkspaceWriteOutcome written = co_await std::move(write);
      outcome = fmt::format("wrote {} lines to {}", written.line_count, path.as_str());
    } catch (const std::exception& e) {
      // The prefix marks the refusal as caught by this tool; the first test looks for it in front
      // of the resolver's own message.
      outcome = fmt::format("notebook failed: {}", e.what());
      co_return tools::ToolOutput::error(std::move(outcome));
    }
    co_return tools::ToolOutput::success_with(std::move(outcome));
  }
};

// Writes "content" to "file_path" in the workspace.
class WriteTool final : public tools::Tool {
 public:
  std::string name() const override { return "write"; }
  std::string description() const override { return "Writes a workspace file."; }
  json::Value parameters() const override {
    return {{"type", "object"},
            {"properties", {{"file_path", {{"type", "string"}}}, {"content", {{"type", "string"}}}}},
            {"required", {"file_path", "content"}}};
  }
  // Nothing is caught here, unlike in NotebookTool: a refused path or a failed write leaves the
  // coroutine as an exception for the caller to handle.
  boost::asio::awaitable<tools::ToolOutput> execute(json::Value args,
                                                    tools::ToolContext context) const override {
    auto services = context.workspace_services;
    const workspace::WorkspacePath path = services->path_resolver->normalize(args.value("file_path", ""));
    auto write = services->file_system->write_text(path, args.value("content", ""));
    co_await std::move(write);
    // The normalized path is reported, not the argument as the model spelled it.
    co_return tools::ToolOutput::success_with(fmt::format("wrote {}", path.as_str()));
  }
};

// Built from braces in the order id, arguments, name. The name stands last with a default so that
// two values make a "notebook" call and a third one picks another tool; reordering the fields
// would break the brace lists in the tests.
struct Call {
  std::string id;
  json::Value arguments;
  std::string name = "notebook";
};

// A streamed answer making the calls (of "notebook" unless named) after an
// optional text.
std::string tool_turn(const std::vector<Call>& calls, std::string_view text = {}) {
  std::vector<testing::openai::StreamedCall> streamed;
  // StreamedCall takes the name before the arguments, the other way round from Call, so the fields
  // are passed one by one.
  for (const auto& c : calls) streamed.push_back({c.id, c.name, c.arguments});
  return testing::openai::stream_tool_turn(streamed, text);
}

std::string text_turn(const std::vector<std::string>& pieces) {
  return testing::openai::stream_text_turn(pieces);
}

// A whole (not streamed) answer that calls the structured-output tool `tool`
// with `arguments`.
std::string tool_completion(std::string_view tool, std::string_view arguments) {
  // The arguments travel as a string that itself holds JSON, not as a nested object, as the
  // chat-completions format has it. The caller passes text that is already dumped.
  const Wire call = {
      {"id", "call_pre"}, {"type", "function"}, {"function", {{"name", tool}, {"arguments", arguments}}}};
  // A message that only calls tools has null content. Wire::array states that the single call is a
  // list of one, rather than leaving that to how nested braces are read.
  const Wire message = {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", Wire::array({call})}};
  const Wire choice = {
      {"index", 0}, {"message", message}, {"logprobs", nullptr}, {"finish_reason", "tool_calls"}};
  // The usage adds up, 30 + 20 = 50, as it would in a real answer.
  const Wire body = {{"id", "chatcmpl-pre"},
                     {"object", "chat.completion"},
                     {"created", 1738960030},
                     {"model", "gpt-4o-mini"},
                     {"choices", Wire::array({choice})},
                     {"usage", {{"prompt_tokens", 30}, {"completion_tokens", 20}, {"total_tokens", 50}}}};
  return body.dump();
}

// A pre-analysis answer whose plan has `steps` (id, description, dependencies),
// each with the tool hint `tool` when one is given.
std::string pre_analysis_answer(
    bool requires_planning, std::string_view optimized,
    const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>& steps,
    std::optional<std::string> tool = std::nullopt) {
  // Started as an explicit array, so that a plan without steps still has a list under "steps".
  json::Value list = json::Value::array();
  for (const auto& [id, description, deps] : steps) {
    list.push_back({{"id", id}, {"description", description}, {"dependencies", deps}});
    // The hint goes onto the step just pushed. Without a tool the key is absent altogether, rather
    // than null.
    if (tool) list.back()["tool"] = *tool;
  }
  // The intent, the goal and the complexity are the same for each caller. "Greet Ada" therefore
  // turns up as the planner's goal in the planned run's opening prompt, whatever the user asked.
  const json::Value reply = {
      {"intent", "GeneralPurpose"},
      {"requires_planning", requires_planning},
      {"goal", {{"description", "Greet Ada"}, {"success_criteria", {"Ada is greeted"}}}},
      {"execution_plan", {{"complexity", "Simple"}, {"steps", list}}},
      {"optimized_input", optimized}};
  return reply.dump();
}

// The role and text of every message a request carried.
std::vector<std::pair<std::string, std::string>> conversation(const json::Value& body) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& m : body.at("messages")) {
    // Content that is missing or not a string, such as the null of a message that only calls
    // tools, becomes "". The message keeps its place, so indexes into the result match those of
    // the request's messages.
    out.emplace_back(m.value("role", ""),
                     m.contains("content") && m["content"].is_string() ? m["content"] : "");
  }
  return out;
}

// An empty text leaves the key out, which is how the tests build a read.
json::Value op(std::string_view name, std::string_view path, std::string_view text = {}) {
  json::Value args = {{"op", name}, {"path", path}};
  if (!text.empty()) args["text"] = text;
  return args;
}

// (tool_call_id, content) of the tool results a request carried, and the ids
// of the calls its assistant messages made, in order.
struct Carried {
  std::vector<std::pair<std::string, std::string>> results;
  std::vector<std::string> calls;
};

// Results and calls are gathered separately, each in message order. The k-th call belongs to the
// k-th result as long as each call was answered in the order it was made, and the first test
// checks exactly that pairing.
Carried carried(const json::Value& body) {
  Carried c;
  for (const auto& m : body.at("messages")) {
    if (m.value("role", "") == "tool") {
      c.results.emplace_back(m.value("tool_call_id", ""), m.value("content", ""));
    }
    if (m.value("role", "") == "assistant" && m.contains("tool_calls")) {
      for (const auto& call : m["tool_calls"]) c.calls.push_back(call.value("id", ""));
    }
  }
  return c;
}

// Members are built in declaration order, and the order matters: workspace_ needs dir_, and
// executor_ needs workspace_. Destruction runs the other way, so the loop and the event channel go
// before the runtime, and the server goes last.
class AgentLoopWireTest : public ::testing::Test {
 protected:
  AgentLoopWireTest() {
    client_->with_base_url(server_.base_url() + "/v1/");
    client_->set_clock(std::make_shared<async::ManualClock>(true));
    auto tool = std::make_shared<NotebookTool>();
    // Registering lets the executor run the tool, while config.tools further down holds the
    // definitions offered to the model. A test that adds a tool has to see to both.
    executor_->register_dynamic_tool(tool);
    loop_.llm_client = client_;
    loop_.tool_executor = executor_;
    loop_.tool_context = std::make_shared<const tools::ToolContext>(tools::ToolContext::create(workspace_));
    loop_.config.tools = {tool->definition()};
    loop_.config.clock = turn_clock_;
    // Calls run without being asked about by default; the confirmation test puts a real policy in
    // its place.
    loop_.config.permission_checker = std::make_shared<testing::AllowAllPermissions>();
  }

  OpenAiFixture server_;
  testing::TempDir dir_;
  // The workspace is a subdirectory of the temporary directory. A path such as "../outside.txt"
  // would thus land in dir_, where a test can look for it and where it is removed with the rest.
  std::filesystem::path workspace_ = dir_.write("ws/.keep", "").parent_path();
  async::Runtime rt_{{.worker_threads = 2}};
  std::shared_ptr<llm::openai::OpenAiClient> client_ =
      std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  std::shared_ptr<tools::ToolExecutor> executor_ = tools::ToolExecutor::create(workspace_.string());
  // Kept by the fixture as well as by the loop's configuration, so that a test can count the
  // pauses the loop made.
  std::shared_ptr<test::RecordingClock> turn_clock_ = std::make_shared<test::RecordingClock>();
  AgentLoop loop_;
  test::EventChannel events_;
};

// Seven answers make six turns, since the third one is cut and asked for again. The same table of
// results is later held against the requests, the events and the files.
TEST_F(AgentLoopWireTest, FiveToolTurnsOverRealFilesWithACutStreamRestarted) {
  const std::string append_turn = tool_turn({{"call_3", op("append", "notes/plan.md", "- beta\n")}});
  // Cut inside the event that carries the first half of the arguments.
  const std::size_t second_event = append_turn.find("\n\n") + 2;
  // A blank line closes an event of the stream, so the second event starts two characters after
  // the first "\n\n". Keeping 40 characters more leaves that event without its end, and the client
  // can't take it for a whole one.
  const std::string cut = append_turn.substr(0, second_event + 40);
  // The answers are served in order, one for each request, so the cut one and the whole one for
  // call_3 must stand next to each other.
  server_.answer({
      OpenAiFixture::stream(
          tool_turn({{"call_1", op("write", "notes/plan.md", "# Plan\n- alpha\n")}}, "Writing the plan.")),
      OpenAiFixture::stream(tool_turn({{"call_2", op("read", "notes/plan.md")}})),
      OpenAiFixture::stream(cut),
      OpenAiFixture::stream(append_turn),
      OpenAiFixture::stream(tool_turn({{"call_4a", op("write", "notes/done.txt", "done\n")},
                                       {"call_4b", op("write", "../outside.txt", "escaped\n")}})),
      OpenAiFixture::stream(tool_turn({{"call_5", op("read", "notes/plan.md")}})),
      OpenAiFixture::stream(text_turn({"Plan has ", "alpha and beta."})),
  });

  const AgentResult result = rt_.block_on(loop_.execute_loop(
      {}, "Keep a plan in notes/plan.md", "session-e2e", events_.sender(), {}, std::nullopt, true));

  // The answer and the conversation it closes.
  EXPECT_EQ(result.text, "Plan has alpha and beta.");
  // call_1, call_2, call_3, call_4a, call_4b and call_5: the refused write counts like the others,
  // and the call from the cut stream isn't counted twice.
  EXPECT_EQ(result.tool_calls_count, 6u);
  // That is 1 + 5 + 6 + 1: the turn with two calls adds two result messages, one for each call.
  EXPECT_EQ(result.messages.size(), 13u);          // user, 5 × (assistant, results), the answer
  EXPECT_EQ(result.usage.total_tokens, 6u * 12u);  // the cut stream never reported usage
  EXPECT_EQ(turn_clock_->waits().size(), 1u);      // the one restart's pause

  // The files, and nothing written outside the workspace.
  EXPECT_EQ(dir_.read("ws/notes/plan.md"), "# Plan\n- alpha\n- beta\n");
  EXPECT_EQ(dir_.read("ws/notes/done.txt"), "done\n");
  // This is where "../outside.txt" would lead from the workspace, ws.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "outside.txt"));

  // Every request streamed and carried each earlier call with its result;
  // the restarted request is the cut one again, with no trace of the cut.
  ASSERT_EQ(server_.request_count(), 7u);
  const std::vector<std::pair<std::string, std::string>> results = {
      {"call_1", "wrote 2 lines to notes/plan.md"},
      {"call_2", "# Plan\n- alpha\n"},
      {"call_3", "wrote 3 lines to notes/plan.md"},
      {"call_4a", "wrote 1 lines to notes/done.txt"},
      {"call_4b", ""},  // the resolver's refusal, checked below
      {"call_5", "# Plan\n- alpha\n- beta\n"},
  };
  // Request 2 carries two results and gets the cut stream, so request 3 carries the same two.
  // Request 5 jumps from three to five because the turn before it made two calls.
  const std::vector<std::size_t> carried_before = {0, 1, 2, 2, 3, 5, 6};
  for (std::size_t i = 0; i < carried_before.size(); ++i) {
    SCOPED_TRACE(fmt::format("request {}", i));
    const json::Value body = server_.request_body(i);
    EXPECT_EQ(body.value("stream", false), true);
    const Carried c = carried(body);
    // Fatal, unlike the checks around it: the loop below uses the same index for the expected
    // table and for what was carried.
    ASSERT_EQ(c.results.size(), carried_before[i]);
    for (std::size_t k = 0; k < c.results.size(); ++k) {
      EXPECT_EQ(c.calls[k], results[k].first);
      EXPECT_EQ(c.results[k].first, results[k].first);
      if (results[k].first == "call_4b") {
        // Only the start is compared, since the rest of the refusal is the resolver's own wording.
        EXPECT_TRUE(c.results[k].second.starts_with("notebook failed: Workspace boundary violation"))
            << c.results[k].second;
      } else {
        EXPECT_EQ(c.results[k].second, results[k].second);
      }
    }
    EXPECT_EQ(c.calls.size(), c.results.size());
  }

  // The events in order (argument pieces left out).
  std::vector<std::string> tags;
  std::vector<events::ToolEnd> ends;
  std::string streamed_text;
  std::optional<std::string> end_text;
  for (const auto& e : events_.drain()) {
    // How many pieces the arguments come in depends on how the stream helper splits them, so these
    // events would tie the expected list to that split.
    if (e.tag() == "tool_input_delta") continue;
    tags.emplace_back(e.tag());
    if (const auto* end = e.get_if<events::ToolEnd>()) ends.push_back(*end);
    if (const auto* delta = e.get_if<events::TextDelta>()) streamed_text += delta->text;
    if (const auto* done = e.get_if<events::End>()) end_text = done->text;
  }
  // The order of a plain turn with one call: the call is announced while the answer streams, and
  // it runs only after the turn has ended.
  const std::vector<std::string> tool_turn_events = {"turn_start", "tool_start", "turn_end",
                                                     "tool_execution_start", "tool_end"};
  std::vector<std::string> expected = {"agent_mode_changed", "agent_start", "context_resolved"};
  const auto add = [&](std::vector<std::string> more) {
    expected.insert(expected.end(), more.begin(), more.end());
  };
  // Like a plain turn, with one text_delta for "Writing the plan." in front of the call.
  add({"turn_start", "text_delta", "tool_start", "turn_end", "tool_execution_start", "tool_end"});
  add(tool_turn_events);
  // No turn_end follows, and the full turn after it opens with a turn_start of its own. A host
  // therefore sees tool_start for call_3 twice but only one execution.
  add({"turn_start", "tool_start"});  // the cut stream got as far as the call's start
  add(tool_turn_events);
  // Both calls are announced during the stream, then run one after the other: the first one's
  // tool_end comes before the second one starts.
  add({"turn_start", "tool_start", "tool_start", "turn_end", "tool_execution_start", "tool_end",
       "tool_execution_start", "tool_end"});
  add(tool_turn_events);
  // The last answer was streamed in two pieces, hence two text deltas.
  add({"turn_start", "text_delta", "text_delta", "turn_end", "agent_end"});
  EXPECT_EQ(tags, expected);

  ASSERT_EQ(ends.size(), results.size());
  for (std::size_t k = 0; k < ends.size(); ++k) {
    EXPECT_EQ(ends[k].id, results[k].first);
    // The tool's error output shows up as exit code 1, and the run carries on after it.
    EXPECT_EQ(ends[k].exit_code, results[k].first == "call_4b" ? 1 : 0);
  }
  // The deltas hold the text of all turns, including the remark before the first call, while the
  // end event has the last answer alone.
  EXPECT_EQ(streamed_text, "Writing the plan.Plan has alpha and beta.");
  EXPECT_EQ(end_text, "Plan has alpha and beta.");
}

// The shell, search and patch tools as the executor registers them for a
// local workspace: a patch, a search finding what it wrote, and a command
// whose output streams while it runs.
TEST_F(AgentLoopWireTest, PatchGrepAndBashRunAsTheModelAsks) {
  dir_.write("ws/src/app.txt", "alpha\nbeta\ngamma\n");
  std::vector<llm::ToolDefinition> definitions;
  for (const char* name : {"patch", "grep", "bash"}) {
    // The definitions come from the registry, so the model is offered exactly what the executor
    // runs under these names. They replace the notebook that the fixture lists.
    definitions.push_back(executor_->registry()->get(name)->definition());
  }
  loop_.config.tools = definitions;
  const json::Value patch = {{"file_path", "src/app.txt"}, {"diff", "@@ -2 +2 @@\n-beta\n+delta\n"}};
  // "^del" matches nothing in the file as first written, so a hit proves that the search read the
  // patched content.
  const json::Value grep = {{"pattern", "^del"}, {"path", "src"}};
  // One piece goes to standard output and one to standard error, and the command then fails with
  // 4. That covers both streams and a non-zero exit in one call.
  const json::Value bash = {{"command", "printf 'one\\n'; printf two >&2; exit 4"}};
  server_.answer({
      OpenAiFixture::stream(tool_turn({{"p1", patch, "patch"}})),
      OpenAiFixture::stream(tool_turn({{"g1", grep, "grep"}})),
      OpenAiFixture::stream(tool_turn({{"b1", bash, "bash"}})),
      OpenAiFixture::stream(text_turn({"Done."})),
  });

  const AgentResult result = rt_.block_on(
      loop_.execute_loop({}, "Rename beta", "session-tools", events_.sender(), {}, std::nullopt, true));

  EXPECT_EQ(result.text, "Done.");
  EXPECT_EQ(dir_.read("ws/src/app.txt"), "alpha\ndelta\ngamma\n");
  ASSERT_EQ(server_.request_count(), 4u);
  // The fourth request is the last one, so it carries the results of all three tools in the order
  // they were called.
  const Carried c = carried(server_.request_body(3));
  ASSERT_EQ(c.results.size(), 3u);
  const auto* services = loop_.tool_context->workspace_services.get();
  EXPECT_EQ(c.results[0].second,
            "Applied 1 hunk(s) to " +
                services->display_path(workspace::WorkspacePath::from_normalized("src/app.txt")));
  // The ">" marks the matching line, and 2 is its line number in the patched file.
  EXPECT_EQ(c.results[1].second, ">src/app.txt:2: delta\n\n1 match(es) in 1 file(s)");
  // The two pieces are looked for separately, because they come from different streams and their
  // order in the result isn't fixed.
  EXPECT_TRUE(c.results[2].second.find("one\n") != std::string::npos) << c.results[2].second;
  EXPECT_TRUE(c.results[2].second.find("two") != std::string::npos) << c.results[2].second;

  // The command's output reached the host as deltas, all before its end.
  std::string streamed;
  bool bash_ended = false;
  int exit_code = 0;
  for (const auto& e : events_.drain()) {
    if (const auto* delta = e.get_if<events::ToolOutputDelta>()) {
      EXPECT_EQ(delta->id, "b1");
      EXPECT_EQ(delta->name, "bash");
      // The flag is set further down in this same pass over the events, so a delta that comes
      // after the end finds it already true.
      EXPECT_FALSE(bash_ended) << "delta after tool_end";
      streamed += delta->delta;
    }
    if (const auto* end = e.get_if<events::ToolEnd>(); end && end->id == "b1") {
      bash_ended = true;
      exit_code = end->exit_code;
      // The command's own code is kept in the metadata. For the event's exit_code the test asks
      // only that it isn't zero.
      EXPECT_EQ(end->metadata->at("exit_code"), 4);
    }
  }
  EXPECT_TRUE(bash_ended);
  EXPECT_NE(exit_code, 0);
  // Only the length is compared, 4 + 3 = 7 characters, since the two streams may arrive in either
  // order.
  EXPECT_EQ(streamed.size(), std::string("one\ntwo").size());
}

// A session with a lane queue runs the model's calls through its lanes with
// the same results and the same events as without one.
TEST_F(AgentLoopWireTest, QueuedRunMatchesTheDirectRunEventByEvent) {
  std::vector<llm::ToolDefinition> definitions = {loop_.config.tools[0]};
  for (const char* name : {"grep", "read"})
    definitions.push_back(executor_->registry()->get(name)->definition());
  loop_.config.tools = definitions;
  const json::Value grep = {{"pattern", "alpha"}, {"path", "notes"}};
  auto run = [&](std::shared_ptr<queue::SessionLaneQueue> lanes) {
    // Each run starts from the same file. Without this reset the second run would append to the
    // first one's result, and its read would return one more "beta".
    dir_.write("ws/notes/plan.md", "alpha\n");
    // A null queue makes the loop run the calls directly; otherwise they go through the lanes.
    loop_.command_queue = std::move(lanes);
    server_.answer({
        OpenAiFixture::stream(tool_turn({{"w", op("append", "notes/plan.md", "beta\n")}})),
        OpenAiFixture::stream(tool_turn({{"g", grep, "grep"}})),
        OpenAiFixture::stream(tool_turn({{"r", {{"file_path", "notes/plan.md"}}, "read"}})),
        OpenAiFixture::stream(text_turn({"Done."})),
    });
    const AgentResult result = rt_.block_on(
        loop_.execute_loop({}, "Extend the plan", "session-q", events_.sender(), {}, std::nullopt, true));
    std::vector<std::string> seen;
    // Draining here leaves the channel empty for the next run. Comparing the events as JSON covers
    // their fields too, not just their kinds, which is why both runs use the same session id and
    // call ids.
    for (const auto& e : events_.drain()) seen.push_back(e.to_compact_json());
    return std::pair{result.text, seen};
  };

  const auto direct = run(nullptr);
  const std::size_t direct_requests = server_.request_count();
  // Read before the queued run starts, while the last request is still the direct run's. It holds
  // the results of all three calls.
  const Carried direct_results = carried(server_.request_body(direct_requests - 1));
  auto lanes = std::make_shared<queue::SessionLaneQueue>(
      "session-q", queue::SessionQueueConfig{}, async::broadcast::channel<events::AgentEvent>(16), nullptr);
  // The lanes are started before any call is handed to them.
  rt_.block_on(lanes->start());
  const auto queued = run(lanes);

  EXPECT_EQ(queued.first, direct.first);
  EXPECT_EQ(queued.second, direct.second);
  EXPECT_EQ(carried(server_.request_body(server_.request_count() - 1)).results, direct_results.results);
  EXPECT_EQ(dir_.read("ws/notes/plan.md"), "alpha\nbeta\n");
  const auto stats = lanes->manager()->stats();
  // With the run over, neither lane may have a call left waiting.
  EXPECT_EQ(stats.lanes.at("query").pending + stats.lanes.at("skill").pending, 0u);
  lanes->shutdown();
  rt_.block_on(lanes->drain());
}

// The host answers the session's confirmation requests as they are
// announced, approving each.
async::Awaitable<std::vector<std::string>> approve_requests(
    async::broadcast::Receiver<events::AgentEvent> session_events,
    std::shared_ptr<hitl::ConfirmationManager> manager, std::size_t count) {
  // The receiver and the manager are parameters by value, so the spawned coroutine owns them for
  // as long as it waits.
  std::vector<std::string> approved;
  while (approved.size() < count) {
    auto next = co_await session_events.recv();
    auto* event = std::get_if<events::AgentEvent>(&next);
    // Receiving something other than an event ends the wait early. The caller then gets fewer ids
    // than it asked for, which makes the test's comparison fail rather than hang.
    if (!event) break;
    if (const auto* asked = event->get_if<events::ConfirmationRequired>()) {
      // An id is recorded only when the manager accepts the answer, so the list says what was
      // really approved.
      if (co_await manager->confirm(asked->tool_id, true, "looks fine")) approved.push_back(asked->tool_id);
    }
  }
  co_return approved;
}

TEST_F(AgentLoopWireTest, AskedWriteRunsOnceTheHostApprovesAndADeniedOneReachesTheModel) {
  auto write = std::make_shared<WriteTool>();
  executor_->registry()->register_builtin(write);  // in place of the built-in of that name
  loop_.config.tools.push_back(write->definition());
  auto policy = std::make_shared<permissions::PermissionPolicy>();
  // A write below secrets matches both this rule and the ask rule that follows, and the denial
  // wins: the host is never asked about call_no.
  policy->deny.emplace_back("Write(secrets/**)");
  policy->ask.emplace_back("Write");
  loop_.config.permission_checker = policy;
  // The manager announces its requests on this channel and the host listens to it, so both must be
  // given the same one.
  auto session_events = async::broadcast::channel<events::AgentEvent>(64);
  auto manager = std::make_shared<hitl::ConfirmationManager>(
      permissions::ConfirmationPolicy::enabled_policy(), session_events);
  loop_.config.confirmation_manager = manager;
  // The confirmation's time-out never passes: only the host's answer ends the wait.
  loop_.config.clock = std::make_shared<async::ManualClock>();
  // The subscription is made here, as the argument is evaluated and before the loop starts, so the
  // request can't be announced before anyone listens. The count is 1 because one of the two writes
  // is asked about.
  auto host = rt_.spawn(approve_requests(session_events.subscribe(), manager, 1));

  server_.answer({
      OpenAiFixture::stream(
          tool_turn({{"call_ok", {{"file_path", "notes/a.md"}, {"content", "hello\n"}}, "write"},
                     {"call_no", {{"file_path", "./secrets/key"}, {"content", "x"}}, "write"}})),
      OpenAiFixture::stream(text_turn({"Done."})),
  });
  const AgentResult result = rt_.block_on(
      loop_.execute_loop({}, "Write a note", "session-hitl", events_.sender(), {}, std::nullopt, true));

  EXPECT_EQ(result.text, "Done.");
  // Joining returns the ids the host approved; call_no must not be among them.
  EXPECT_EQ(rt_.block_on(host.join()), std::vector<std::string>{"call_ok"});
  ASSERT_EQ(server_.request_count(), 2u);
  const Carried c = carried(server_.request_body(1));
  const std::vector<std::pair<std::string, std::string>> expected_results = {
      {"call_ok", "wrote notes/a.md"},
      {"call_no", "Permission denied: Tool 'write' is blocked by permission policy."},
  };
  EXPECT_EQ(c.results, expected_results);
  EXPECT_EQ(dir_.read("ws/notes/a.md"), "hello\n");
  // Not even the directory was made, so the denied call never got as far as the file system.
  EXPECT_FALSE(std::filesystem::exists(workspace_ / "secrets"));

  std::vector<std::string> confirmation_events;
  for (const auto& e : events_.drain()) {
    if (e.tag().starts_with("confirmation_") || e.tag() == "permission_denied") {
      confirmation_events.emplace_back(e.tag());
    }
  }
  std::sort(confirmation_events.begin(), confirmation_events.end());  // the two calls may interleave
  EXPECT_EQ(confirmation_events, (std::vector<std::string>{"confirmation_received", "confirmation_required",
                                                           "permission_denied"}));
}

TEST_F(AgentLoopWireTest, AutoRunAsksForOnePreAnalysisThenAnswers) {
  server_.answer({
      OpenAiFixture::completion(tool_completion(
          "emit_pre_analysis",
          pre_analysis_answer(false, "Please say hello to Ada, warmly", {{"s1", "greet", {}}}))),
      OpenAiFixture::stream(text_turn({"Hello, ", "Ada!"})),
  });
  InvocationContext invocation = loop_.invocation_context("run-wire", "session-e2e", events_.sender(), {});
  // The blanks around the input are deliberate: the pre-analysis request below must quote it
  // unchanged.
  const AgentResult result =
      rt_.block_on(execute_with_invocation(loop_, {}, "  say hello to Ada ", std::move(invocation)));

  EXPECT_EQ(result.text, "Hello, Ada!");
  ASSERT_EQ(server_.request_count(), 2u);
  const json::Value pre = server_.request_body(0);
  EXPECT_FALSE(pre.value("stream", false));
  ASSERT_EQ(pre["tools"].size(), 1u) << pre.dump();  // the answer is forced through one tool
  EXPECT_EQ(pre["tools"][0]["function"]["name"], "emit_pre_analysis");
  EXPECT_EQ(pre["tool_choice"]["function"]["name"], "emit_pre_analysis");
  // The system entry is compared with itself, so this line checks the number of messages, their
  // roles and the user's text. The system text is checked on its own below.
  EXPECT_EQ(conversation(pre),
            (std::vector<std::pair<std::string, std::string>>{
                {"system", conversation(pre)[0].second},
                {"user",
                 "Analyze this user request and return a compact pre-analysis object. Use at most 5 "
                 "execution steps.\n\nUser request:\n  say hello to Ada "}}))
      << pre.dump();
  EXPECT_TRUE(conversation(pre)[0].second.starts_with(kPreAnalysisSystemText));
  const json::Value answer = server_.request_body(1);
  EXPECT_TRUE(answer.value("stream", false));
  EXPECT_FALSE(answer.contains("response_format"));
  // The model is sent the optimized wording from the pre-analysis in place of what the user typed.
  EXPECT_EQ(conversation(answer).back(),
            (std::pair<std::string, std::string>{"user", "Please say hello to Ada, warmly"}));
  std::vector<std::string> tags;
  for (const auto& e : events_.drain()) tags.emplace_back(e.tag());
  // The pre-analysis did return a step, but with requires_planning false the run answers directly
  // and announces no plan.
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "planning_start"), 0);
  EXPECT_EQ(tags.back(), "agent_end");
}

TEST_F(AgentLoopWireTest, PlannedRunRunsItsStepsInOrder) {
  // With planning enabled the plan is carried out even though the pre-analysis answers
  // requires_planning with false.
  loop_.config.planning_mode = prompts::PlanningMode::Enabled;
  // One answer for the pre-analysis, then two for each step: a tool call and the text that closes
  // the step.
  server_.answer({
      OpenAiFixture::completion(tool_completion(
          "emit_pre_analysis",
          pre_analysis_answer(false, "",
                              {{"s1", "Write notes/hello.txt", {}}, {"s2", "Read it back", {"s1"}}}))),
      OpenAiFixture::stream(tool_turn({{"call_w", op("write", "notes/hello.txt", "hello Ada\n")}})),
      OpenAiFixture::stream(text_turn({"Written."})),
      OpenAiFixture::stream(tool_turn({{"call_r", op("read", "notes/hello.txt")}})),
      OpenAiFixture::stream(text_turn({"It says hello Ada."})),
  });
  InvocationContext invocation = loop_.invocation_context("run-plan", "session-e2e", events_.sender(), {});
  const AgentResult result =
      rt_.block_on(execute_with_invocation(loop_, {}, "Greet Ada in notes/hello.txt", std::move(invocation)));

  EXPECT_EQ(result.text, "It says hello Ada.");
  EXPECT_EQ(result.tool_calls_count, 2u);
  EXPECT_EQ(dir_.read("ws/notes/hello.txt"), "hello Ada\n");
  ASSERT_EQ(server_.request_count(), 5u);
  // The optimized input was empty, so the opening quotes the user's own request, followed by the
  // planner's goal and the numbered steps.
  const std::string opening =
      "Goal: Original user request and planning context:\nGreet Ada in notes/hello.txt\n\nPlanner "
      "goal:\nGreet "
      "Ada\n\nExecute the following plan step by step:\n1. Write notes/hello.txt\n2. Read it back\n";
  // Request 0 is the pre-analysis, so the first step asks with requests 1 and 2 and the second one
  // with 3 and 4.
  const auto first_step = conversation(server_.request_body(1));
  ASSERT_EQ(first_step.size(), 3u);  // system, the opening, the step
  EXPECT_EQ(first_step[1], (std::pair<std::string, std::string>{"user", opening}));
  EXPECT_EQ(first_step[2],
            (std::pair<std::string, std::string>{"user", "Execute step 1: Write notes/hello.txt\n"}));
  // The second step sees the first one's whole turn, then its own prompt.
  const json::Value second = server_.request_body(3);
  const auto second_step = conversation(second);
  EXPECT_EQ(second_step[1].second, opening);
  // Counting from 0: system, opening, step 1's prompt, the assistant's call with empty text, the
  // tool's result, then "Written." at 5.
  EXPECT_EQ(second_step[5], (std::pair<std::string, std::string>{"assistant", "Written."}));
  EXPECT_EQ(second_step.back(),
            (std::pair<std::string, std::string>{"user", "Execute step 2: Read it back\n"}));
  EXPECT_EQ(carried(second).results.size(), 1u);

  std::vector<std::string> tags;
  for (const auto& e : events_.drain()) {
    const std::string tag(e.tag());
    if (tag.starts_with("planning") || tag.starts_with("step") || tag == "agent_end") tags.push_back(tag);
  }
  // The second step depends on the first, so its step_start may come only after the first one's
  // step_end.
  EXPECT_EQ(tags, (std::vector<std::string>{"planning_start", "planning_end", "step_start", "step_end",
                                            "step_start", "step_end", "agent_end"}));
}

TEST_F(AgentLoopWireTest, PlannedRunDelegatesTwoIndependentStepsInOneWave) {
  loop_.config.planning_mode = prompts::PlanningMode::Enabled;
  // The children are given the same client as the parent, so their requests reach the same server
  // and take the answers queued below.
  tools::builtin::register_task_with_mcp_managers(executor_->registry(), client_, nullptr,
                                                  workspace_.string(), {}, nullptr, nullptr);
  // The children ask in either order; each gets one of the two answers.
  server_.answer({
      OpenAiFixture::completion(tool_completion(
          "emit_pre_analysis",
          pre_analysis_answer(false, "",
                              {{"s1", "Find the greeting file", {}}, {"s2", "Inspect the notes folder", {}}},
                              "task"))),
      OpenAiFixture::stream(text_turn({"Child answer one."})),
      OpenAiFixture::stream(text_turn({"Child answer two."})),
  });
  InvocationContext invocation = loop_.invocation_context("run-wave", "session-wave", events_.sender(), {});
  const AgentResult result =
      rt_.block_on(execute_with_invocation(loop_, {}, "Look around for Ada", std::move(invocation)));

  // One pre-analysis and one request for each child: the parent asks the model for nothing more
  // once the wave is done.
  ASSERT_EQ(server_.request_count(), 3u);
  std::vector<std::string> child_prompts;
  for (std::size_t i : {1u, 2u}) {
    const auto messages = conversation(server_.request_body(i));
    ASSERT_GE(messages.size(), 2u);
    child_prompts.push_back(messages.back().second);
  }
  // The children run at the same time and may ask in either order; sorting puts step 1/2 in front
  // of step 2/2.
  std::sort(child_prompts.begin(), child_prompts.end());
  EXPECT_TRUE(child_prompts[0].find("Execute plan step 1/2.\n\nTask:\nFind the greeting file\n") !=
              std::string::npos)
      << child_prompts[0];
  EXPECT_TRUE(child_prompts[1].find("Execute plan step 2/2.\n\nTask:\nInspect the notes folder\n") !=
              std::string::npos)
      << child_prompts[1];

  // One parallel_task call for the wave, both children in it.
  std::vector<std::string> agents;
  std::size_t tool_ends = 0;
  std::vector<planning::TaskStatus> final_statuses;
  for (const auto& e : events_.drain()) {
    if (const auto* t = e.get_if<events::ToolEnd>(); t && t->name == "parallel_task") {
      ++tool_ends;
      // Fatal, since the next line reads through the metadata.
      ASSERT_TRUE(t->metadata);
      for (const auto& child : t->metadata->at("results")) agents.push_back(child["agent"]);
    }
    if (const auto* u = e.get_if<events::TaskUpdated>()) {
      // Each update brings the whole list of steps, so clearing first leaves the statuses of the
      // last update.
      final_statuses.clear();
      for (const auto& step : u->tasks) final_statuses.push_back(step.status);
    }
  }
  EXPECT_EQ(agents, (std::vector<std::string>{"explore", "explore"}));
  EXPECT_EQ(tool_ends, 1u);
  EXPECT_EQ(final_statuses, (std::vector<planning::TaskStatus>{planning::TaskStatus::Completed,
                                                               planning::TaskStatus::Completed}));
  // The wave counts as a single call of the parent, however many children it starts.
  EXPECT_EQ(result.tool_calls_count, 1u);

  // The wave's output as the assistant's message, then the envelope of both steps.
  ASSERT_GE(result.messages.size(), 2u);
  const llm::Message& summary = result.messages[result.messages.size() - 2];
  EXPECT_EQ(summary.role, "assistant");
  EXPECT_TRUE(summary.text().starts_with("Executed 2 tasks in parallel:\n\n--- Task 1 (explore) [OK] ---\n"));
  // The last message's text is itself JSON, so it is parsed before its fields are checked.
  const json::Value envelope = json::Value::parse(result.messages.back().text());
  EXPECT_EQ(envelope["type"], "parallel_results");
  ASSERT_EQ(envelope["steps"].size(), 2u);
  std::vector<std::string> summaries;
  for (const auto& step : envelope["steps"]) {
    EXPECT_EQ(step["status"], "completed");
    summaries.push_back(step["summary"].get<std::string>());
  }
  // Which child got which answer depends on who asked first, so only the set of summaries is
  // compared.
  std::sort(summaries.begin(), summaries.end());
  EXPECT_EQ(summaries, (std::vector<std::string>{"Child answer one.", "Child answer two."}));
}

}  // namespace
}  // namespace nyx::agent
