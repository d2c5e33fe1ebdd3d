#pragma once

#include <cstdint>
#include <memory>

#include <napi.h>

#include "core/budget/budget_guard.hpp"
#include "sdk/node/callbacks/callback_handle_js.hpp"

namespace nyx::node {

// A budget guard made of up to three host functions. Every failure of a
// check denies; the checks await their reply without blocking the worker;
// the report after a model call is posted and not waited for.
class NodeBudgetGuard final : public budget::BudgetGuard {
 public:
  struct Handles {
    std::shared_ptr<CallbackHandle> check_before_llm;
    std::shared_ptr<CallbackHandle> record_after_llm;
    std::shared_ptr<CallbackHandle> check_before_tool;
  };
  NodeBudgetGuard(Handles handles, std::uint64_t timeout_ms)
      : handles_(std::move(handles)), timeout_ms_(timeout_ms) {}

  boost::asio::awaitable<budget::BudgetDecision> check_before_llm(
      std::string session_id, std::uint64_t estimated_prompt_tokens) override;
  boost::asio::awaitable<void> record_after_llm(std::string session_id, llm::LlmResponse response) override;
  boost::asio::awaitable<budget::BudgetDecision> check_before_tool(std::string session_id,
                                                                   std::string tool_name) override;

 private:
  Handles handles_;
  std::uint64_t timeout_ms_;
};

// JavaScript thread: a check's answer as a decision; throws for another shape.
budget::BudgetDecision parse_js_budget_decision(Napi::Env env, Napi::Value value);

}  // namespace nyx::node
