#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/budget/budget_guard.hpp"

namespace nyx::orchestration {

// The limit and the tokens consumed, read at one moment.
struct BudgetSnapshot {
  std::optional<std::uint64_t> limit_tokens;
  std::uint64_t consumed_tokens = 0;

  friend bool operator==(const BudgetSnapshot&, const BudgetSnapshot&) = default;
};

// One token budget shared by every child run of a workflow. Once the tokens
// consumed reach the limit, every further model and tool call of those runs
// is refused; below it, the guard in force before (the inner guard) decides.
// The estimate of a call does not count: calls admitted below the limit all
// go ahead, so the consumed count may end above it.
class WorkflowBudget final : public budget::BudgetGuard {
 public:
  WorkflowBudget(std::optional<std::uint64_t> limit_tokens, std::shared_ptr<budget::BudgetGuard> inner_guard);

  // Deny "workflow_tokens" with "workflow token budget exhausted ({consumed}
  // / {limit} tokens)" at the limit; else the inner guard's decision or Allow.
  boost::asio::awaitable<budget::BudgetDecision> check_before_llm(std::string session_id,
                                                                  std::uint64_t estimated_tokens) override;
  // Adds the call's total tokens, then tells the inner guard.
  boost::asio::awaitable<void> record_after_llm(std::string session_id, llm::LlmResponse response) override;
  // As check_before_llm, the reason without numbers.
  boost::asio::awaitable<budget::BudgetDecision> check_before_tool(std::string session_id,
                                                                   std::string tool_name) override;

  std::optional<std::uint64_t> limit_tokens() const { return limit_tokens_; }
  std::uint64_t consumed_tokens() const { return consumed_tokens_.load(); }
  BudgetSnapshot snapshot() const { return {limit_tokens_, consumed_tokens()}; }

 private:
  bool exhausted() const;

  const std::optional<std::uint64_t> limit_tokens_;
  const std::shared_ptr<budget::BudgetGuard> inner_guard_;
  std::atomic<std::uint64_t> consumed_tokens_{0};
};

}  // namespace nyx::orchestration
