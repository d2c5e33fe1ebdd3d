/*
 * Checks the workflow token budget alone and through a built Workflow. The budget tests feed usage
 * in with record_after_llm, then ask for one model and one tool decision and compare them with the
 * expected ones. InnerGuard answers differently from a plain Allow, so a decision shows which
 * guard made it. The last test builds workflows on a ScriptedExecutor and looks at the id, the
 * budget and the step events.
 */
#include "core/orchestration/workflow_budget.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "async/runtime.hpp"
#include "core/orchestration/scripted_executor_test_support.hpp"
#include "core/orchestration/workflow.hpp"

namespace nyx::orchestration {
namespace {

using budget::BudgetDecision;

llm::LlmResponse used(std::uint64_t total) {
  llm::LlmResponse r;
  r.usage.prompt_tokens = total;  // only the total counts
  r.usage.total_tokens = total;
  return r;
}

// An inner guard that soft-limits model calls, denies the tool "bash" and
// records what it is told.
class InnerGuard final : public budget::BudgetGuard {
 public:
  boost::asio::awaitable<BudgetDecision> check_before_llm(std::string session_id,
                                                          std::uint64_t estimate) override {
    // The estimate is put into the decision so that a test can see it arrive unchanged through
    // WorkflowBudget.
    co_return BudgetDecision{BudgetDecision::Soft{"inner", std::nullopt, static_cast<double>(estimate), 10}};
  }
  boost::asio::awaitable<void> record_after_llm(std::string session_id, llm::LlmResponse response) override {
    std::lock_guard lock(mu);
    recorded.emplace_back(session_id, response.usage.total_tokens);
    co_return;
  }
  boost::asio::awaitable<BudgetDecision> check_before_tool(std::string session_id,
                                                           std::string tool) override {
    // The session id in the reason shows that it was forwarded; with session "s" the text is "no
    // s".
    if (tool == "bash") co_return BudgetDecision{BudgetDecision::Deny{"inner", "no " + session_id}};
    co_return BudgetDecision{};
  }
  std::mutex mu;
  std::vector<std::pair<std::string, std::uint64_t>> recorded;
};

struct Checks {
  BudgetDecision llm;
  BudgetDecision tool;
};

// Asks about a model call first and a tool call second, both for session "s" and with an estimate
// of 5. Neither question changes the count, so a test can call this repeatedly.
Checks check(async::Runtime& rt, WorkflowBudget& b, std::string tool = "read") {
  return {rt.block_on(b.check_before_llm("s", 5)), rt.block_on(b.check_before_tool("s", std::move(tool)))};
}

// The denial expected from WorkflowBudget itself, told apart from InnerGuard's by the resource
// name.
BudgetDecision deny(std::string reason) {
  return {BudgetDecision::Deny{"workflow_tokens", std::move(reason)}};
}

TEST(WorkflowBudgetTest, RefusesEverythingOnceTheLimitIsReached) {
  async::Runtime rt({.worker_threads = 1});
  WorkflowBudget b(1000, nullptr);
  // One token below the limit of 1000, the highest count at which calls are still let through.
  rt.block_on(b.record_after_llm("s", used(999)));
  auto before = check(rt, b);
  EXPECT_EQ(before.llm, BudgetDecision{});
  EXPECT_EQ(before.tool, BudgetDecision{});
  // 999 + 50 = 1049: usage is added in full even when it passes the limit, and the model denial
  // reports that total.
  rt.block_on(b.record_after_llm("s", used(50)));
  EXPECT_EQ(b.consumed_tokens(), 1049u);
  auto after = check(rt, b);
  EXPECT_EQ(after.llm, deny("workflow token budget exhausted (1049 / 1000 tokens)"));
  EXPECT_EQ(after.tool, deny("workflow token budget exhausted"));
  EXPECT_EQ(b.snapshot(), (BudgetSnapshot{1000, 1049}));
}

TEST(WorkflowBudgetTest, LimitZeroRefusesTheFirstCall) {
  async::Runtime rt({.worker_threads = 1});
  // The count of 0 already meets a limit of 0. InnerGuard would answer with a soft limit, so a
  // denial here shows that it was not consulted.
  WorkflowBudget b(0, std::make_shared<InnerGuard>());
  EXPECT_EQ(check(rt, b).llm, deny("workflow token budget exhausted (0 / 0 tokens)"));
}

TEST(WorkflowBudgetTest, BelowTheLimitTheInnerGuardDecidesAndIsTold) {
  async::Runtime rt({.worker_threads = 1});
  auto inner = std::make_shared<InnerGuard>();
  // Runs once without a limit and once with 100, which the 7 recorded tokens stay below, so the
  // answers must be the same. Each round has a fresh budget, but both share one inner guard.
  for (std::optional<std::uint64_t> limit :
       {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{100}}) {
    WorkflowBudget b(limit, inner);
    rt.block_on(b.record_after_llm("child", used(7)));
    auto c = check(rt, b, "bash");
    EXPECT_EQ(c.llm, (BudgetDecision{BudgetDecision::Soft{"inner", std::nullopt, 5, 10}}));
    EXPECT_EQ(c.tool, (BudgetDecision{BudgetDecision::Deny{"inner", "no s"}}));
  }
  // One entry from each round, with the session id and total that were passed in.
  EXPECT_EQ(inner->recorded,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"child", 7}, {"child", 7}}));
}

TEST(WorkflowBudgetTest, NoLimitAndNoInnerGuardOnlyCounts) {
  async::Runtime rt({.worker_threads = 1});
  WorkflowBudget b(std::nullopt, nullptr);
  // Three million tokens are counted, yet with no limit set both checks still allow the call.
  for (int i = 0; i < 3; ++i) rt.block_on(b.record_after_llm("s", used(1'000'000)));
  auto c = check(rt, b);
  EXPECT_EQ(c.llm, BudgetDecision{});
  EXPECT_EQ(c.tool, BudgetDecision{});
  EXPECT_EQ(b.snapshot(), (BudgetSnapshot{std::nullopt, 3'000'000}));
}

TEST(WorkflowTest, BuildNamesTheWorkflowAndReportsItsBudget) {
  auto executor = std::make_shared<testing::ScriptedExecutor>(2);
  // With no id given, one is generated. The pattern wants a version 4 uuid after "wf-": the third
  // group starts with 4 and the fourth with 8, 9, a or b.
  const Workflow plain = WorkflowBuilder{.executor = executor}.build();
  EXPECT_TRUE(std::regex_match(
      plain.id, std::regex("wf-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << plain.id;
  EXPECT_FALSE(plain.budget_snapshot());

  auto budget = std::make_shared<WorkflowBudget>(1000, nullptr);
  async::Runtime rt({.worker_threads = 2});
  // Recorded before the workflow is built, so the snapshot below shows that the workflow shares
  // this budget object and does not start a new count.
  rt.block_on(budget->record_after_llm("s", used(12)));
  auto tx = async::broadcast::channel<events::AgentEvent>(8);
  const Workflow named =
      WorkflowBuilder{.workflow_id = "wf-session", .executor = executor, .token_budget = budget}
          .with_step_events(tx)
          .build();
  EXPECT_EQ(named.id, "wf-session");
  EXPECT_EQ(named.budget_snapshot(), (BudgetSnapshot{1000, 12}));
  const auto outcomes = rt.block_on(named.parallel({testing::step("a", "x"), testing::step("b", "y")}));
  ASSERT_EQ(outcomes.size(), 2u);
  // The second outcome belongs to the second step given, "b", whose prompt was "y".
  EXPECT_EQ(outcomes[1].output, "done: y");
  // The sender set on the builder reached both steps.
  EXPECT_EQ(executor->with_events(), (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace nyx::orchestration
