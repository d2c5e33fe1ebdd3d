/*
 * Checks how a tool context is created, copied and guarded against recursion, then the defaults of
 * a tool, the ids of nested invocations and the flush handshake of the event barrier. The context
 * tests look at which parts copies share and which they own. The barrier test runs coroutines on a
 * real runtime and depends on the order of its steps, since the forwarder ends only once its last
 * barrier handle is gone.
 */
#include "core/tools/tool_context.hpp"

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/tools/tool_invocation.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools {
namespace {

TEST(ToolContext, CreateAndCopies) {
  // Canonicalising fails here, so the path must come back exactly as written, ".." included, and
  // services must still be present.
  auto missing = ToolContext::create("/no/such/dir/../x");
  EXPECT_EQ(missing.workspace, "/no/such/dir/../x");
  EXPECT_TRUE(missing.workspace_services);
  EXPECT_FALSE(missing.cancellation.is_cancelled());
  EXPECT_TRUE(missing.invocation_stack.empty());

  testing::TempDir dir;
  // The trailing "." shows that the path is resolved. The expected value is canonical too, because
  // the temporary directory may itself lie behind a symbolic link.
  auto ctx = ToolContext::create(dir.path() / ".").with_session_id("s1");
  EXPECT_EQ(ctx.workspace, std::filesystem::canonical(dir.path()));
  auto nested = ctx.enter_tool_invocation("read");
  // Cancelling through the copy must reach the original, as both hold one token, while the name
  // pushed for "read" must not.
  nested.cancellation.cancel();
  EXPECT_TRUE(ctx.cancellation.is_cancelled());
  EXPECT_TRUE(ctx.invocation_stack.empty());
  EXPECT_EQ(nested.session_id, "s1");

  auto [barrier, receiver] = AgentEventBarrier::channel();
  ctx.agent_event_barrier = barrier;
  auto events = async::broadcast::channel<events::AgentEvent>(4);
  // `ctx` is moved from here, so this has to stay its last use.
  EXPECT_FALSE(std::move(ctx).with_agent_event_tx(events).agent_event_barrier);
}

TEST(ToolContext, RecursionGuard) {
  struct Case {
    std::vector<std::string> stack;
    const char* name;
    const char* refusal;  // nullptr: entered
  };
  // The rows cover a direct repeat, a permitted mix, a repeat hidden below another tool, a name
  // differing only in case, and an unguarded tool that may repeat.
  const Case cases[] = {
      {{"batch"}, "batch", "recursive batch calls are not allowed"},
      {{"program"}, "batch", nullptr},
      {{"program", "batch"}, "program", "recursive program calls are not allowed"},
      {{"batch"}, "Batch", nullptr},
      {{"read", "read"}, "read", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolContext ctx = ToolContext::create("/tmp");
    ctx.invocation_stack = c.stack;
    if (c.refusal) {
      // Caught by hand, not with `EXPECT_THROW`, so that the message can be compared as well.
      try {
        (void)ctx.enter_tool_invocation(c.name);
        ADD_FAILURE() << "entered";
      } catch (const ToolRecursionError& e) {
        EXPECT_STREQ(e.what(), c.refusal);
      }
    } else {
      auto entered = ctx.enter_tool_invocation(c.name);
      auto expected = c.stack;
      // The new name belongs at the end, since the stack runs from outermost to innermost.
      expected.push_back(c.name);
      EXPECT_EQ(entered.invocation_stack, expected);
    }
  }
}

TEST(Tool, Defaults) {
  auto tool = test_support::echo("x", {{"type", "string"}});
  // Arbitrary arguments are passed to show that the default ignores them.
  EXPECT_EQ(tool->capabilities(json::Value{{"anything", 1}}), ToolCapabilities{});
  EXPECT_EQ(ToolCapabilities{}.parallel_width, 1u);
  EXPECT_FALSE(tool->requires_confirmation());
  EXPECT_EQ(tool->definition(), (llm::ToolDefinition{"x", "echoes x", {{"type", "string"}}}));
}

TEST(ToolInvocation, Nested) {
  auto a = ToolInvocation::nested("read", {{"file_path", "a"}});
  auto b = ToolInvocation::nested("read", json::Value::object());
  // Two calls for the same tool must still get different ids.
  EXPECT_NE(a.id, b.id);
  // `rfind` starting at 0 can match only at the beginning, which makes this a prefix test. The
  // prefix has 12 characters, so the next check expects 48 in total.
  EXPECT_EQ(a.id.rfind("nested-read-", 0), 0u);
  EXPECT_EQ(a.id.size(), std::string("nested-read-").size() + 36);
  EXPECT_EQ(a.tool_name, "read");
  EXPECT_TRUE(a.recent_tool_signatures.empty());
  EXPECT_EQ(a.origin.text(), "Nested");
  EXPECT_EQ(ToolInvocationOrigin{ToolInvocationOrigin::HostDirect{}}.text(),
            "HostDirect(TrustedControlPlane)");
}

TEST(AgentEventBarrier, FlushWaitsForTheForwarder) {
  async::Runtime rt({.worker_threads = 2});
  {
    // Without a receiver the flush returns at once.
    auto pair = AgentEventBarrier::channel();
    // Copied out of the pair so that the receiver can be destroyed on its own before the flush.
    auto barrier = pair.first;
    { auto gone = std::move(pair.second); }
    rt.block_on(barrier.flush());
  }

  // A forwarder that passes on every queued event before answering.
  auto [barrier, receiver] = AgentEventBarrier::channel();
  // Room for 16 means that the five `try_send` calls below fit even if the forwarder has not yet
  // run.
  auto [events_tx, events_rx] = async::mpsc::channel<int>(16);
  auto forwarded = std::make_shared<std::vector<int>>();
  // The lambda captures nothing and takes its state as parameters, which are kept in the coroutine
  // frame; captures would die with the temporary lambda.
  auto forwarder = rt.spawn([](AgentEventBarrierReceiver flushes, async::mpsc::Receiver<int> events,
                               std::shared_ptr<std::vector<int>> out) -> boost::asio::awaitable<void> {
    while (auto ack = co_await flushes.recv()) {
      // Everything queued is drained before the acknowledgement is sent. Answering first would let
      // the flush return while events were still waiting.
      while (true) {
        auto r = events.try_recv();
        if (r.status != async::mpsc::RecvStatus::Received) break;
        out->push_back(*r.value);
      }
      ack->send({});
    }
  }(std::move(receiver), std::move(events_rx), forwarded));

  auto seen_after_flush =
      rt.block_on([](async::mpsc::Sender<int> tx, AgentEventBarrier b,
                     std::shared_ptr<std::vector<int>> out) -> boost::asio::awaitable<std::size_t> {
        for (int i = 0; i < 5; ++i) (void)tx.try_send(i);
        // The size is read only after the flush returns, so 5 shows that all the events sent
        // before it were forwarded.
        co_await b.flush();
        co_return out->size();
      }(events_tx, barrier, forwarded));
  EXPECT_EQ(seen_after_flush, 5u);

  // A request dropped unanswered ends the wait as well.
  auto [b2, r2] = AgentEventBarrier::channel();
  // The request is received and then destroyed when the coroutine ends, which must release the
  // waiting flush just as an answer does.
  auto dropper = rt.spawn([](AgentEventBarrierReceiver r) -> boost::asio::awaitable<void> {
    auto ack = co_await r.recv();  // dropped unanswered
  }(std::move(r2)));
  rt.block_on(b2.flush());
  barrier = b2;  // the first forwarder's channel closes with its last barrier
  // Joining before the reassignment above would wait forever, as `recv` would still have a live
  // barrier. The open `events_tx` does not matter, because the forwarder only polls that channel.
  rt.block_on(forwarder.join());
  rt.block_on(dropper.join());
}

}  // namespace
}  // namespace nyx::tools
