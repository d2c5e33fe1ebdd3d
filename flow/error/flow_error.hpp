#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/error.hpp"

namespace nyx::flow {

// An operating-system I/O failure as the flow stores report it. `code` is the
// errno, 0 for failures that have none (a write that accepted no bytes, text
// that is not UTF-8).
class IoError : public std::runtime_error {
 public:
  // "No such file or directory (os error 2)".
  static IoError from_errno(int code);
  IoError(std::string text, int code) : std::runtime_error(std::move(text)), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The one error of the workflow engine. Its what() is the display text that
// reaches users; debug_form() names the variant and its fields.
class FlowError : public nyx::Error {
 public:
  enum class Kind : std::uint8_t {
    RunNotFound,
    RunTerminal,
    InvalidRunId,
    RunConflict,
    NonDeterministic,
    EventConflict,
    HookTokenNotFound,
    HookTokenConflict,
    InvalidWorkflow,
    InvalidTransition,
    Store,
    Runtime,
    Serialization,
    Io,
    ReplayLimitExceeded,
  };

  static FlowError run_not_found(std::string run_id);
  static FlowError run_terminal(std::string run_id);
  static FlowError invalid_run_id(std::string run_id);
  static FlowError run_conflict(std::string run_id, std::string reason);
  static FlowError non_deterministic(std::string run_id, std::string reason);
  static FlowError event_conflict(std::string run_id, std::uint64_t expected_sequence,
                                  std::uint64_t actual_sequence);
  static FlowError hook_token_not_found(std::string token);
  static FlowError hook_token_conflict(std::string token, std::string existing_run_id,
                                       std::string existing_hook_id);
  static FlowError invalid_workflow(std::string message);
  static FlowError invalid_transition(std::string message);
  static FlowError store(std::string message);
  static FlowError runtime(std::string message);
  static FlowError serialization(const json::Error& error);
  static FlowError io(const IoError& error);
  static FlowError replay_limit_exceeded(std::uint64_t limit);

  Kind kind() const { return kind_; }
  // The run id of RunNotFound, RunTerminal, InvalidRunId, RunConflict,
  // NonDeterministic and EventConflict; the token of the hook-token variants.
  const std::string& subject() const { return first_; }
  // The reason of RunConflict and NonDeterministic, the existing run id of
  // HookTokenConflict, the message of the text variants.
  const std::string& text() const { return second_; }
  const std::string& existing_hook_id() const { return third_; }
  std::uint64_t expected_sequence() const { return numbers_[0]; }
  std::uint64_t actual_sequence() const { return numbers_[1]; }
  std::uint64_t limit() const { return numbers_[0]; }

  // The underlying failure: the JSON error of Serialization, the IoError of
  // Io, nullptr for every other variant.
  const std::exception* source() const noexcept { return source_.get(); }
  const std::exception* cause() const noexcept override { return source(); }

  // `EventConflict { run_id: "r1", expected_sequence: 3, actual_sequence: 4 }`,
  // `RunNotFound("r1")`, `ReplayLimitExceeded(1024)`.
  std::string debug_form() const;

 private:
  FlowError(Kind kind, std::string display, std::string first, std::string second = {},
            std::string third = {});

  Kind kind_;
  std::string first_;
  std::string second_;
  std::string third_;
  std::uint64_t numbers_[2] = {0, 0};
  std::shared_ptr<const std::exception> source_;
};

std::string_view kind_name(FlowError::Kind kind);

}  // namespace nyx::flow
