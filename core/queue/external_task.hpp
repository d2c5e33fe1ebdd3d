#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "base/json/value.hpp"
#include "core/events/session_lane.hpp"

namespace nyx::json {
class Writer;
}

namespace nyx::queue {

// A command handed to the host, which answers it with complete_external_task.
struct ExternalTask {
  std::string task_id;
  std::string session_id;
  SessionLane lane = SessionLane::Control;
  std::string command_type;
  json::Value payload;
  std::uint64_t timeout_ms = 0;
  async::Clock::TimePoint created_at{};

  // {"task_id", "session_id", "lane", "command_type", "payload", "timeout_ms"}
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
};

// A JSON array of the tasks, in list order.
json::Value external_tasks_to_value(const std::vector<ExternalTask>& tasks);

// The host's answer to one external task: its value when `success`, otherwise
// the failure `error` (or "External task failed" without one).
struct ExternalTaskResult {
  bool success = false;
  json::Value result;
  std::optional<std::string> error;

  // {success, result, error}: success required, result null when absent.
  static ExternalTaskResult from_json(const json::Value& v);
};

}  // namespace nyx::queue
