#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace nyx::retry {

// What one attempt of a retried exchange came to.
template <class T>
struct AttemptOutcome {
  // The attempt produced the call's result.
  struct Success {
    T value;
  };
  // Worth another try. `body` is kept for the final error; `retry_after` is a
  // delay the server demanded.
  struct Retryable {
    std::uint16_t status = 0;
    std::string body;
    std::optional<std::chrono::nanoseconds> retry_after;
  };
  // Failed for good; the loop ends with this error.
  struct Fatal {
    std::exception_ptr error;
  };

  std::variant<Success, Retryable, Fatal> value;

  static AttemptOutcome success(T v) { return {Success{std::move(v)}}; }
  static AttemptOutcome retryable(std::uint16_t status, std::string body,
                                  std::optional<std::chrono::nanoseconds> retry_after = std::nullopt) {
    return {Retryable{status, std::move(body), retry_after}};
  }
  static AttemptOutcome fatal(std::exception_ptr error) { return {Fatal{std::move(error)}}; }
  template <class E>
  static AttemptOutcome fatal(E error) {
    return {Fatal{std::make_exception_ptr(std::move(error))}};
  }
};

}  // namespace nyx::retry
