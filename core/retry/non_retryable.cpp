/*
 * Searches an error and its causes for a NonRetryableLlmError and returns a copy of its text.
 */
#include "core/retry/non_retryable.hpp"

namespace nyx::retry {

std::optional<std::string> non_retryable_llm_error_message(const std::exception_ptr& error) {
  if (const auto* found = find_cause<NonRetryableLlmError>(error)) return found->text();
  return std::nullopt;
}

}  // namespace nyx::retry
