// Delegation as a host sees it: the explore agent runs over the real
// chat-completions client against the local server, reading a real file of
// a temporary workspace, once in the foreground and once in the background.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/json/value.hpp"
#include "core/delegation/task/task_executor.hpp"
#include "core/llm/openai/client.hpp"
#include "core/subagent/agent_registry.hpp"
#include "core/subagent_task_tracker/in_memory_subagent_task_tracker.hpp"
#include "testing/llm/openai_fixture.hpp"
#include "testing/llm/openai_stream_turns.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools::task {
namespace {

using nyx::testing::OpenAiFixture;

// A streamed model turn that asks for one read of `path`, passed on exactly as given.
std::string read_turn(std::string_view path) {
  return nyx::testing::openai::stream_tool_turn({{"call_read", "read", json::Value{{"file_path", path}}}});
}

std::string text_turn(std::string_view text) {
  return nyx::testing::openai::stream_text_turn({std::string(text)});
}

// Puts a local server where the model service would be, while the client, the tools and the file
// stay real. Both runs of the test share the client, the tracker and the one receiver.
struct TaskExecutorWireTest : ::testing::Test {
  OpenAiFixture server;
  nyx::testing::TempDir dir;
  async::Runtime rt{{.worker_threads = 2}};
  std::shared_ptr<llm::openai::OpenAiClient> client =
      std::make_shared<llm::openai::OpenAiClient>("sk-test", "gpt-4o-mini");
  std::shared_ptr<subagent_task_tracker::InMemorySubagentTaskTracker> tracker =
      std::make_shared<subagent_task_tracker::InMemorySubagentTaskTracker>();
  AgentEventBroadcast events = async::broadcast::channel<events::AgentEvent>(1024);
  async::broadcast::Receiver<events::AgentEvent> seen = events.subscribe();

  TaskExecutorWireTest() {
    // Set before the first run, so that the requests go to the local server.
    client->with_base_url(server.base_url() + "/v1/");
    client->set_clock(std::make_shared<async::ManualClock>(true));
    dir.write("src/TODO.md", "- TODO: one\n- TODO: two\n");
  }

  // Each call builds a separate executor with a registry and permits of its own; the client and
  // tracker are the shared ones. The builder is callable only on an rvalue, hence the chain on the
  // temporary.
  std::shared_ptr<const TaskExecutor> executor() {
    return std::make_shared<const TaskExecutor>(
        TaskExecutor::with_mcp_managers(std::make_shared<subagent::AgentRegistry>(), client,
                                        dir.path().string(), {})
            .with_task_tracker(tracker));
  }

  // Stops right after the first end and leaves later events in the receiver, so one call reads one
  // run when runs follow each other. Whole events are kept because the test needs their ids and
  // outputs as well as their tags.
  std::vector<events::AgentEvent> until_end() {
    std::vector<events::AgentEvent> out;
    rt.block_on([&]() -> async::Awaitable<void> {
      for (;;) {
        auto r = co_await seen.recv();
        auto* e = std::get_if<events::AgentEvent>(&r);
        if (!e) co_return;
        out.push_back(*e);
        if (e->get_if<events::SubagentEnd>()) co_return;
      }
    }());
    return out;
  }
};

TEST_F(TaskExecutorWireTest, ForegroundAndBackgroundExplore) {
  // Replies are used up in order: the foreground run takes two, the read and then its answer, and
  // the background run takes the third.
  server.answer({OpenAiFixture::stream(read_turn("src/TODO.md")),
                 OpenAiFixture::stream(text_turn("Two TODOs.")),
                 OpenAiFixture::stream(text_turn("Nothing else."))});
  const TaskParams find{"explore", "Find TODOs", "find every TODO", false, std::nullopt, std::nullopt};
  // The executor is a temporary, but it lives to the end of this statement, after block_on has
  // returned, so the member coroutine does not outlive it.
  TaskResult fg =
      rt.block_on(executor()->execute_with_parent_cancellation(find, events, "parent", std::nullopt));
  EXPECT_TRUE(fg.success) << fg.output;
  EXPECT_EQ(fg.output, "Two TODOs.");
  // One read gives one anchor, holding the relative path the model wrote rather than the resolved
  // one.
  ASSERT_EQ(fg.source_anchors.size(), 1u);
  EXPECT_EQ(fg.source_anchors[0].tool, "read");
  EXPECT_EQ(fg.source_anchors[0].url_or_path, "src/TODO.md");
  const auto fg_events = until_end();
  EXPECT_EQ(fg_events.front().tag(), "subagent_start");
  // A progress report comes just before the child's own tool end.
  std::vector<std::string> tags;
  for (const auto& e : fg_events) tags.emplace_back(e.tag());
  const auto tool_end = std::find(tags.begin(), tags.end(), "tool_end");
  ASSERT_NE(tool_end, tags.end());
  // Stepping back is in range because the start, checked above, comes first.
  EXPECT_EQ(*(tool_end - 1), "subagent_progress");
  // The child saw only its own tools: no delegation.
  const json::Value first = json::Value::parse(server.requests()[0].body);
  for (const auto& t : first["tools"]) EXPECT_NE(t["function"]["name"], "task");

  TaskParams bg_params = find;
  bg_params.background = true;
  // The task goes on after the id is returned, so it takes the executor as a shared pointer and
  // not as a reference.
  const auto background = executor();
  const std::string id = rt.block_on([&]() -> async::Awaitable<std::string> {
    co_return TaskExecutor::execute_background_with_parent_cancellation(background, bg_params, events,
                                                                        "parent", std::nullopt);
  }());
  // The foreground end was already read, so the first event here belongs to the background run.
  const auto bg_events = until_end();
  EXPECT_EQ(bg_events.front().get_if<events::SubagentStart>()->task_id, id);
  const auto* end = bg_events.back().get_if<events::SubagentEnd>();
  EXPECT_TRUE(end->success);
  EXPECT_EQ(end->output, "Nothing else.");
  // The start is announced when the id is handed out; the detached run must not announce it a
  // second time.
  EXPECT_EQ(
      std::count_if(bg_events.begin(), bg_events.end(),
                    [](const events::AgentEvent& e) { return e.get_if<events::SubagentStart>() != nullptr; }),
      1);
  // Looked up as soon as the end was read, so this relies on the record being closed before the
  // end is sent.
  auto snapshot = rt.block_on(tracker->get(id));
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->status, subagent_task_tracker::SubagentStatus::Completed);
}

}  // namespace
}  // namespace nyx::tools::task
