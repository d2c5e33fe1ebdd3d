#include "core/retry/non_retryable.hpp"

namespace nyx::retry {

std::optional<std::string> non_retryable_llm_error_message(const std::exception_ptr& error) {
  std::exception_ptr current = error;
  while (current) {
    try {
      std::rethrow_exception(current);
    } catch (const NonRetryableLlmError& e) {
      return e.text();
    } catch (const std::nested_exception& nested) {
      current = nested.nested_ptr();
      continue;
    } catch (...) {
    }
    break;
  }
  return std::nullopt;
}

}  // namespace nyx::retry
