/*
 * Tests how finish turns a raw result into the caller's ToolResult and what the post-tool hook is
 * told. The fixture builds a scope with recording hooks, a masking security provider and a
 * recording clock, but no event channel. finish_with pushes one made-up bash call through finish,
 * and post_tool_uses reads back what the hooks recorded. Hooks run detached, so the tests poll for
 * their events and do not expect them at once.
 */
#include "core/agent/budgeted_execution.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "async/runtime.hpp"
#include "core/agent/turn_test_support.hpp"
#include "testing/eventually.hpp"

namespace nyx::agent {
namespace {

// `finish` on its own: one worker, so detached hooks start in the order they
// were started.
struct FinishTest : ::testing::Test {
  async::Runtime rt{{.worker_threads = 1}};
  std::shared_ptr<test::RecordingHooks> hooks = std::make_shared<test::RecordingHooks>();
  std::shared_ptr<test::RecordingClock> clock = std::make_shared<test::RecordingClock>();
  std::shared_ptr<const ToolInvokerScope> scope;

  FinishTest() {
    AgentLoop loop;
    loop.config.hook_engine = hooks;
    loop.config.security_provider = std::make_shared<test::MaskingSecurity>();
    loop.config.clock = clock;
    scope = std::make_shared<const ToolInvokerScope>(
        ToolInvokerScope{std::make_shared<const AgentLoop>(std::move(loop)), "s-1", std::nullopt});
  }

  tools::ToolResult finish_with(std::string output, std::int32_t exit_code, async::CancellationToken token) {
    NormalizedToolResult result;
    result.output = std::move(output);
    result.exit_code = exit_code;
    result.is_error = exit_code != 0;
    // Holds the same word as the command and the test outputs, so a test can tell that masking
    // reaches the output and nothing else.
    result.metadata = json::Value{{"note", "hunter2"}};
    tools::ToolInvocation invocation{.id = "call-1",
                                     .tool_name = "bash",
                                     .recent_tool_signatures = {},
                                     .arguments = {{"command", "echo hunter2"}},
                                     .origin = {tools::ToolInvocationOrigin::Agent{}}};
    return rt.block_on(finish(scope, std::move(invocation), clock->now(), std::move(result), token));
  }

  std::vector<hooks::PostToolUseEvent> post_tool_uses() const {
    std::vector<hooks::PostToolUseEvent> out;
    // std::get throws if another kind of event was recorded, which fails the test instead of
    // hiding the event.
    for (const auto& e : hooks->events()) out.push_back(std::get<hooks::PostToolUseEvent>(e.payload));
    return out;
  }
};

TEST_F(FinishTest, OnlyTheOutputIsSanitisedAndTheHookSeesItSanitised) {
  const tools::ToolResult r = finish_with("token hunter2 leaked", 1, async::CancellationToken());
  EXPECT_EQ(r.name, "bash");
  EXPECT_EQ(r.output, "token [MASKED] leaked");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.metadata, (json::Value{{"note", "hunter2"}}));

  // finish_with may return before the hook has been recorded, so front() below is read only once
  // an event has arrived.
  ASSERT_TRUE(testing::eventually([&] { return hooks->events().size() == 1; }));
  const auto post = post_tool_uses().front();
  EXPECT_EQ(post.session_id, "s-1");
  EXPECT_EQ(post.tool, "bash");
  EXPECT_EQ(post.result.output, "token [MASKED] leaked");
  // The success flag follows the exit code, which is 1 here.
  EXPECT_FALSE(post.result.success);
}

TEST_F(FinishTest, NoHookOnceTheCallTokenFired) {
  async::CancellationToken fired;
  fired.cancel();
  // The call still gets its result, sanitised.
  EXPECT_EQ(finish_with("stopped hunter2", 0, fired).output, "stopped [MASKED]");
  // A later call's hook is the first one to start: none was started before it.
  finish_with("later", 0, async::CancellationToken());
  // Waiting for any event is enough: with one worker, a hook wrongly started for the cancelled
  // call would be recorded first, and the checks on the count and on "later" would fail.
  ASSERT_TRUE(testing::eventually([&] { return !hooks->events().empty(); }));
  const auto posts = post_tool_uses();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts.front().result.output, "later");
  EXPECT_TRUE(posts.front().result.success);
}

}  // namespace
}  // namespace nyx::agent
