#pragma once

#include <exception>

namespace nyx::agent {

// Whether `error` is, or wraps under context layers, a CodeError
// BudgetExhausted: a refused model call that is never retried or reported.
bool is_budget_exhausted(const std::exception_ptr& error);

}  // namespace nyx::agent
