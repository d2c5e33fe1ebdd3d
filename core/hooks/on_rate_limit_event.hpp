#pragma once

#include <cstdint>
#include <string>

#include "base/json/writer.hpp"
#include "core/hooks/rate_limit_type.hpp"

namespace nyx::hooks {

// The payload of on_rate_limit: a limit was hit and work waits.
struct OnRateLimitEvent {
  std::string session_id;
  RateLimitType limit_type;
  std::uint64_t retry_after_ms = 0;
  std::string current_usage;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const OnRateLimitEvent&, const OnRateLimitEvent&) = default;
};

}  // namespace nyx::hooks
