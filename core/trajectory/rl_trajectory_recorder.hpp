#pragma once

#include <memory>
#include <utility>

namespace nyx::trajectory {

// The open trajectory file of a session with its settings and line counter.
struct RlTrajectoryRecorderInner;

// Appends the run's events to the session's trajectory file. A default
// recorder has no file and records nothing; copies share one file and one
// counter.
class RlTrajectoryRecorder {
 public:
  RlTrajectoryRecorder() = default;
  explicit RlTrajectoryRecorder(std::shared_ptr<RlTrajectoryRecorderInner> inner)
      : inner_(std::move(inner)) {}

  bool is_recording() const { return inner_ != nullptr; }
  // Whether both record into the same file (or both record nothing).
  bool shares_target_with(const RlTrajectoryRecorder& other) const { return inner_ == other.inner_; }

 private:
  std::shared_ptr<RlTrajectoryRecorderInner> inner_;
};

}  // namespace nyx::trajectory
