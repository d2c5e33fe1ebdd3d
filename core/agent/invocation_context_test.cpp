/*
 * Checks how an invocation's session, event channels, token and budget guard reach tool contexts
 * and loops. Contexts are made through AgentLoop::invocation_context, bound, and compared with
 * their sources to show what is replaced, what is kept and what stays shared.
 */
#include "core/agent/invocation_context.hpp"

#include <gtest/gtest.h>

#include "core/agent/agent_loop.hpp"
#include "core/agent/turn_test_support.hpp"

namespace nyx::agent {
namespace {

// The session name marks where a context came from: after binding, it shows whether the
// invocation's session took its place.
tools::ToolContext tool_context_of(std::string session) {
  tools::ToolContext c;
  c.session_id = std::move(session);
  return c;
}

TEST(InvocationContextTest, BindsSessionEventsAndTokenOntoToolContexts) {
  AgentLoop loop;
  loop.config.budget_guard = std::make_shared<test::FixedBudget>(budget::BudgetDecision{});
  async::CancellationToken run;
  // A missing session is stored as an empty string, which binding later takes as having none.
  const InvocationContext bare = loop.invocation_context("run-1", std::nullopt, std::nullopt, run);
  EXPECT_EQ(bare.session_id, "");
  EXPECT_EQ(bare.budget_guard, loop.config.budget_guard);
  loop.config.budget_guard = nullptr;  // a later change does not reach the context
  EXPECT_NE(bare.budget_guard, nullptr);

  // Without a session or run channels: only the token is replaced.
  auto own_tx = async::broadcast::channel<events::AgentEvent>(4);
  tools::ToolContext own = tool_context_of("own");
  own = std::move(own).with_agent_event_tx(own_tx);
  const tools::ToolContext a = bare.bind_tool_context(own);
  EXPECT_EQ(a.session_id, std::optional<std::string>("own"));
  EXPECT_TRUE(a.agent_event_tx.has_value());
  // Tokens compare equal when they share one cancellation state, so this shows the run's own token
  // was stored, not a fresh one.
  EXPECT_EQ(a.cancellation, run);

  // With a session and the run's channels: all of them.
  auto run_tx = async::broadcast::channel<events::AgentEvent>(4);
  auto [barrier, barrier_rx] = tools::AgentEventBarrier::channel();
  const InvocationContext full = loop.invocation_context("run-1", std::string("s-1"), std::nullopt, run)
                                     .with_agent_events(run_tx, barrier);
  // Two contexts with different sessions of their own; the invocation's session replaces it.
  const tools::ToolContext b = full.bind_tool_context(tool_context_of("own"));
  const tools::ToolContext c = full.bind_tool_context(tool_context_of("other"));
  EXPECT_EQ(b.session_id, std::optional<std::string>("s-1"));
  EXPECT_TRUE(b.agent_event_tx.has_value() && b.agent_event_barrier.has_value());
  // Two bindings share one token: cancelling the invocation cancels both.
  run.cancel();
  EXPECT_TRUE(b.cancellation.is_cancelled() && c.cancellation.is_cancelled());
}

TEST(InvocationContextTest, BindingALoopChangesOnlyTheCopysToolContext) {
  AgentLoop loop;
  loop.tool_context = std::make_shared<const tools::ToolContext>(tool_context_of("own"));
  // A value unrelated to binding, set to show that the rest of the config is carried into the
  // copy.
  loop.config.max_tool_rounds = 7;
  const InvocationContext ctx = loop.invocation_context("run-1", std::string("s-1"), std::nullopt, {});
  const AgentLoop bound = ctx.bind_agent_loop(loop);
  // The loop given must keep its own session, since other invocations may be bound from it later.
  EXPECT_EQ(loop.tool_context->session_id, std::optional<std::string>("own"));
  EXPECT_EQ(bound.tool_context->session_id, std::optional<std::string>("s-1"));
  EXPECT_EQ(bound.tool_context->cancellation, ctx.cancel_token);
  EXPECT_EQ(bound.config.max_tool_rounds, 7u);
  EXPECT_EQ(bound.config.host_env, loop.config.host_env);  // handles shared

  // A loop without a context of its own is bound all the same.
  AgentLoop bare;
  // Binding starts from the loop's base context here, so the copy gets a context while the loop
  // given still has none.
  const AgentLoop bound_bare = ctx.bind_agent_loop(bare);
  EXPECT_EQ(bare.tool_context, nullptr);
  ASSERT_NE(bound_bare.tool_context, nullptr);
  EXPECT_EQ(bound_bare.tool_context->session_id, std::optional<std::string>("s-1"));
  EXPECT_EQ(bound_bare.tool_context->cancellation, ctx.cancel_token);
}

}  // namespace
}  // namespace nyx::agent
