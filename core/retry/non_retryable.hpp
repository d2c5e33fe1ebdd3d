#pragma once

#include <exception>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace nyx::retry {

// Marks a model failure that the agent loop must not retry.
class NonRetryableLlmError : public nyx::Error {
 public:
  explicit NonRetryableLlmError(std::string message) : nyx::Error(message), text_(std::move(message)) {}
  // The marked message (without any context added around it).
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The message of a NonRetryableLlmError found in `error` or in any error it
// wraps (context layers, nested exceptions); nothing otherwise.
std::optional<std::string> non_retryable_llm_error_message(const std::exception_ptr& error);

}  // namespace nyx::retry
