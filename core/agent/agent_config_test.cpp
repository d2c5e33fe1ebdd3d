/*
 * Checks the configuration's defaults, what copies of it share, and small helpers of the loop and
 * its result that need no model. The configuration tests read a default-built object field by
 * field, then compare two separate defaults with a copy. The style test drives a bare loop under a
 * scoped log sink, so the log events show whether detection ran.
 */
#include "core/agent/agent_config.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/agent_result.hpp"
#include "core/verification/summary_text.hpp"

namespace nyx::agent {
namespace {

TEST(AgentConfigTest, DefaultsFollowTheTable) {
  const AgentConfig c;
  EXPECT_EQ(c.prompt_slots, prompts::SystemPromptSlots{});
  EXPECT_TRUE(c.tools.empty());
  EXPECT_EQ(c.max_tool_rounds, 50u);
  EXPECT_FALSE(c.security_provider);
  EXPECT_FALSE(c.permission_checker);
  EXPECT_FALSE(c.permission_policy);
  EXPECT_FALSE(c.confirmation_manager);
  EXPECT_FALSE(c.confirmation_policy);
  EXPECT_FALSE(c.queue_config);
  EXPECT_TRUE(c.context_providers.empty());
  EXPECT_EQ(c.planning_mode, prompts::PlanningMode::Auto);
  EXPECT_FALSE(c.goal_tracking);
  EXPECT_FALSE(c.hook_engine);
  EXPECT_FALSE(c.trajectory_recorder.enabled());
  ASSERT_TRUE(c.skill_registry);
  EXPECT_FALSE(c.enforce_active_skill_tool_restrictions);
  EXPECT_EQ(c.max_parse_retries, 2u);
  EXPECT_FALSE(c.tool_timeout_ms);
  EXPECT_FALSE(c.llm_api_timeout_ms);
  EXPECT_EQ(c.max_parallel_tasks, 8u);
  EXPECT_FALSE(c.auto_delegation.enabled);
  EXPECT_TRUE(c.auto_delegation.auto_parallel);
  EXPECT_TRUE(c.auto_delegation.allow_manual_delegation);
  EXPECT_EQ(c.auto_delegation.min_confidence, 0.72f);
  EXPECT_EQ(c.auto_delegation.max_tasks, 4u);
  EXPECT_FALSE(c.agent_registry);
  EXPECT_EQ(c.circuit_breaker_threshold, 3u);
  EXPECT_EQ(c.duplicate_tool_call_threshold, 3u);
  EXPECT_FALSE(c.auto_compact);
  // Exact comparison holds because both sides are the same float literal.
  EXPECT_EQ(c.auto_compact_threshold, 0.80f);
  EXPECT_EQ(c.max_context_tokens, 200000u);
  EXPECT_FALSE(c.memory);
  EXPECT_TRUE(c.continuation_enabled);
  EXPECT_EQ(c.max_continuation_turns, 3u);
  EXPECT_FALSE(c.max_execution_time_ms);
  EXPECT_FALSE(c.budget_guard);
  // ASSERT rather than EXPECT, as the next line dereferences the handle.
  ASSERT_TRUE(c.host_env);
  EXPECT_EQ(c.host_env->clock->debug_name(), "SystemClock");
}

// An executor that answers with a default result and counts nothing; the test only needs a handle
// whose identity it can compare.
struct CountingHooks final : hooks::HookExecutor {
  std::string debug_name() const override { return "CountingHooks"; }
  boost::asio::awaitable<hooks::HookResult> fire(std::shared_ptr<const hooks::HookEvent>) override {
    co_return hooks::HookResult{};
  }
};

TEST(AgentConfigTest, EachDefaultHasItsOwnServicesAndCopiesShareThem) {
  AgentConfig a;
  const AgentConfig b;
  EXPECT_NE(a.skill_registry, b.skill_registry);
  EXPECT_NE(a.host_env, b.host_env);

  a.hook_engine = std::make_shared<CountingHooks>();
  a.prompt_slots.role = "R";
  AgentConfig copy = a;
  EXPECT_EQ(copy.hook_engine, a.hook_engine);
  EXPECT_EQ(copy.skill_registry, a.skill_registry);
  EXPECT_EQ(copy.host_env, a.host_env);
  // The recorder is held by value, so sharing is asked of the recorder itself instead of comparing
  // pointers.
  EXPECT_TRUE(copy.trajectory_recorder.shares_target_with(a.trajectory_recorder));
  // Plain values are copied: changing the copy's role must leave "R" in the source.
  copy.prompt_slots.role = "other";
  EXPECT_EQ(a.prompt_slots.role, "R");
}

// A result without reports must give the same summary as an empty report list, both as a value and
// as formatted text.
TEST(AgentResultTest, SummaryOfNoReportsIsTheEmptySummary) {
  const AgentResult r;
  EXPECT_EQ(r.verification_summary(), verification::VerificationSummary::from_reports({}));
  EXPECT_EQ(r.verification_summary_text(),
            verification::format_verification_summary(verification::VerificationSummary::from_reports({})));
}

TEST(AgentLoopStyleTest, ConfiguredStyleWinsWithoutDetection) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(sink);
  AgentLoop loop;
  // No style is configured yet, so the prompt is classified and exactly one event is logged.
  EXPECT_EQ(loop.resolve_effective_style("please review this"), prompts::AgentStyle::CodeReview);
  ASSERT_EQ(sink->events().size(), 1u);
  const auto event = sink->events()[0];
  EXPECT_EQ(event.message, "Intent classified locally");
  EXPECT_EQ(event.target, "nyx_code_core::agent::prompt_runtime");
  EXPECT_EQ(log::field_text(*event.field("intent.classification")), "CodeReview");
  EXPECT_EQ(log::field_text(*event.field("intent.confidence")), "Medium");
  EXPECT_EQ(log::field_text(*event.field("intent.source")), "local");

  // Cleared so that the emptiness check below covers the second call alone.
  sink->clear();
  loop.config.prompt_slots.style = prompts::AgentStyle::Explore;
  // The prompt mentions planning, yet the configured Explore is returned and nothing is logged.
  EXPECT_EQ(loop.resolve_effective_style("help me plan"), prompts::AgentStyle::Explore);
  EXPECT_TRUE(sink->events().empty());

  loop.config.prompt_slots.role = "Reviewer";
  prompts::SystemPromptSlots expected = loop.config.prompt_slots;
  // The argument wins here: the configured style is still Explore, but the prompt must be the one
  // built for Plan.
  EXPECT_EQ(loop.system_prompt_for_style(prompts::AgentStyle::Plan),
            expected.build_with_style(prompts::AgentStyle::Plan));
}

}  // namespace
}  // namespace nyx::agent
