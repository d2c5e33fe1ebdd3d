/*
 * Follows an exception through its wrapped causes and answers true at the first CodeError of kind
 * BudgetExhausted, false when the chain ends.
 */
#include "core/agent/budget_exhausted.hpp"

#include "base/error.hpp"
#include "core/error/code_error.hpp"

namespace nyx::agent {

bool is_budget_exhausted(const std::exception_ptr& error) {
  for (const std::exception* e = exception_object(error); e != nullptr; e = wrapped_cause(*e)) {
    const auto* code = dynamic_cast<const error::CodeError*>(e);
    if (code && code->kind() == error::CodeError::Kind::BudgetExhausted) return true;
  }
  return false;
}

}  // namespace nyx::agent
