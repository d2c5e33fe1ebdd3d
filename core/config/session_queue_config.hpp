#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/events/session_lane.hpp"

namespace nyx::queue {

// Where a lane's commands run: inside the session, by the host (the session
// waits for the host's answer), or inside the session with the host told
// before and after.
enum class TaskHandlerMode : std::uint8_t { Internal, External, Hybrid };

// "Internal", "External", "Hybrid".
std::string_view handler_mode_name(TaskHandlerMode mode);

struct LaneHandlerConfig {
  TaskHandlerMode mode = TaskHandlerMode::Internal;
  std::uint64_t timeout_ms = 60000;  // how long an External command waits for the host

  // {"mode": "External", "timeout_ms": 5000}; both keys required (the time-out
  // key is snake case, unlike the rest of the queue settings).
  void to_json(json::Writer& w) const;
  static LaneHandlerConfig from_json(const json::Value& v);

  friend bool operator==(const LaneHandlerConfig&, const LaneHandlerConfig&) = default;
};

// The next three are carried and stored with the settings; the queue itself
// uses fixed retry, rate-limit and boost settings.
struct RetryPolicyConfig {
  std::string strategy;
  std::uint32_t max_retries = 3;
  std::uint64_t initial_delay_ms = 100;
  std::optional<std::uint64_t> fixed_delay_ms;

  void to_json(json::Writer& w) const;
  static RetryPolicyConfig from_json(const json::Value& v);

  friend bool operator==(const RetryPolicyConfig&, const RetryPolicyConfig&) = default;
};

struct RateLimitConfig {
  std::string limit_type;
  std::optional<std::uint64_t> max_operations;

  void to_json(json::Writer& w) const;
  static RateLimitConfig from_json(const json::Value& v);

  friend bool operator==(const RateLimitConfig&, const RateLimitConfig&) = default;
};

struct PriorityBoostConfig {
  std::string strategy;
  std::optional<std::uint64_t> deadline_ms;

  void to_json(json::Writer& w) const;
  static PriorityBoostConfig from_json(const json::Value& v);

  friend bool operator==(const PriorityBoostConfig&, const PriorityBoostConfig&) = default;
};

// The settings of one session queue. A value built here has the defaults
// (concurrency 2, 4, 2 and 1); a JSON object that leaves the concurrency keys
// out reads as 4, 12, 4 and 2 instead.
struct SessionQueueConfig {
  std::uint64_t control_max_concurrency = 2;
  std::uint64_t query_max_concurrency = 4;
  std::uint64_t execute_max_concurrency = 2;
  std::uint64_t generate_max_concurrency = 1;
  std::map<SessionLane, LaneHandlerConfig> lane_handlers;
  bool enable_dlq = false;
  std::optional<std::uint64_t> dlq_max_size;  // the queue uses 1000 when none
  bool enable_metrics = false;
  bool enable_alerts = false;
  std::optional<std::uint64_t> default_timeout_ms;
  std::optional<std::filesystem::path> storage_path;
  std::optional<RetryPolicyConfig> retry_policy;
  std::optional<RateLimitConfig> rate_limit;
  std::optional<PriorityBoostConfig> priority_boost;
  std::optional<std::uint64_t> pressure_threshold;
  std::map<SessionLane, std::uint64_t> lane_timeouts;

  // The lane's handler, or Internal with 60000 ms when none is configured.
  LaneHandlerConfig handler_config(SessionLane lane) const;

  // All sixteen keys in declared order, absent optionals as null.
  void to_json(json::Writer& w) const;
  // Keys matched exactly (camel case); unknown keys skipped; null only for
  // optional fields; lane keys must be the capitalised lane names. Throws
  // json::Error in the reader's wording.
  static SessionQueueConfig from_json(const json::Value& v);

  friend bool operator==(const SessionQueueConfig&, const SessionQueueConfig&) = default;
};

}  // namespace nyx::queue
