/*
 * Keeps a running token total for a workflow and refuses calls once it reaches the limit. The
 * checks read the total before a model or tool call, and record_after_llm raises it after a model
 * call. The limit is tested first, so the inner guard is not asked about a call this budget
 * refuses.
 */
#include "core/orchestration/workflow_budget.hpp"

#include <fmt/format.h>

namespace nyx::orchestration {
namespace {

constexpr const char* kWorkflowTokensResource = "workflow_tokens";

budget::BudgetDecision deny_workflow_tokens(std::string reason) {
  return {budget::BudgetDecision::Deny{kWorkflowTokensResource, std::move(reason)}};
}

}  // namespace

WorkflowBudget::WorkflowBudget(std::optional<std::uint64_t> limit_tokens,
                               std::shared_ptr<budget::BudgetGuard> inner_guard)
    : limit_tokens_(limit_tokens), inner_guard_(std::move(inner_guard)) {}

// Without a limit this is false at any count. Reaching the limit exactly is enough: 1000 of 1000
// refuses, 999 does not.
bool WorkflowBudget::exhausted() const { return limit_tokens_ && consumed_tokens_.load() >= *limit_tokens_; }

boost::asio::awaitable<budget::BudgetDecision> WorkflowBudget::check_before_llm(
    std::string session_id, std::uint64_t estimated_tokens) {
  if (exhausted()) {
    // exhausted() is true only with a limit set, so the limit can be dereferenced. The count is
    // loaded again here and may be higher than the one just tested.
    co_return deny_workflow_tokens(fmt::format("workflow token budget exhausted ({} / {} tokens)",
                                               consumed_tokens_.load(), *limit_tokens_));
  }
  if (inner_guard_)
    co_return co_await inner_guard_->check_before_llm(std::move(session_id), estimated_tokens);
  co_return budget::BudgetDecision{};
}

boost::asio::awaitable<void> WorkflowBudget::record_after_llm(std::string session_id,
                                                              llm::LlmResponse response) {
  // Counted before the inner guard is awaited, so other runs see the tokens at once.
  consumed_tokens_.fetch_add(response.usage.total_tokens);
  if (inner_guard_) co_await inner_guard_->record_after_llm(std::move(session_id), std::move(response));
}

boost::asio::awaitable<budget::BudgetDecision> WorkflowBudget::check_before_tool(std::string session_id,
                                                                                 std::string tool_name) {
  if (exhausted()) co_return deny_workflow_tokens("workflow token budget exhausted");
  if (inner_guard_)
    co_return co_await inner_guard_->check_before_tool(std::move(session_id), std::move(tool_name));
  co_return budget::BudgetDecision{};
}

}  // namespace nyx::orchestration
