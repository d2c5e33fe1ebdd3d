#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/budget/budget_decision.hpp"
#include "core/llm/response.hpp"

namespace nyx::budget {

// The budget a run spends: asked before each model and tool call, told after
// each model call. Shared and called concurrently; no operation fails. A run
// without a guard is never refused.
class BudgetGuard {
 public:
  virtual ~BudgetGuard() = default;

  virtual boost::asio::awaitable<BudgetDecision> check_before_llm(std::string session_id,
                                                                  std::uint64_t estimated_prompt_tokens) = 0;
  virtual boost::asio::awaitable<void> record_after_llm(std::string session_id,
                                                        llm::LlmResponse response) = 0;
  virtual boost::asio::awaitable<BudgetDecision> check_before_tool(std::string session_id,
                                                                   std::string tool_name) = 0;
};

}  // namespace nyx::budget
