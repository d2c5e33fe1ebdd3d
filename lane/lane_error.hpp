#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nyx::lane {

// The one error of the lane library. Its what() is the display text that
// reaches a command's submitter.
class LaneError : public nyx::Error {
 public:
  enum class Kind : std::uint8_t {
    LaneNotFound,
    QueueError,
    ConfigError,
    CommandError,
    JobNotFound,
    JobStateConflict,
    JobLeaseConflict,
    // A job that already had effects (a tool that started, a cancelled run):
    // final, never retried.
    UnrecoverableJob,
    Timeout,
    ShutdownInProgress,
    Other,
  };

  static LaneError lane_not_found(std::string id) { return {Kind::LaneNotFound, std::move(id)}; }
  static LaneError queue_error(std::string text) { return {Kind::QueueError, std::move(text)}; }
  static LaneError config_error(std::string text) { return {Kind::ConfigError, std::move(text)}; }
  static LaneError command_error(std::string text) { return {Kind::CommandError, std::move(text)}; }
  static LaneError job_not_found(std::string text) { return {Kind::JobNotFound, std::move(text)}; }
  static LaneError job_state_conflict(std::string text) { return {Kind::JobStateConflict, std::move(text)}; }
  static LaneError job_lease_conflict(std::string text) { return {Kind::JobLeaseConflict, std::move(text)}; }
  static LaneError unrecoverable_job(std::string text) { return {Kind::UnrecoverableJob, std::move(text)}; }
  static LaneError timeout(std::chrono::nanoseconds after);
  static LaneError shutdown_in_progress() { return {Kind::ShutdownInProgress, {}}; }
  static LaneError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The text payload (empty for Timeout and ShutdownInProgress).
  const std::string& text() const { return text_; }
  // The duration of a Timeout (zero for the others).
  std::chrono::nanoseconds timeout_after() const { return timeout_; }

  // "Timeout(30s)", "LaneNotFound(\"x\")", "ShutdownInProgress".
  std::string debug_form() const;

 private:
  LaneError(Kind kind, std::string text);
  LaneError(std::chrono::nanoseconds after);

  Kind kind_;
  std::string text_;
  std::chrono::nanoseconds timeout_{0};
};

std::string_view kind_name(LaneError::Kind kind);

}  // namespace nyx::lane
