#pragma once

#include <cstdint>
#include <string>

#include "base/json/writer.hpp"
#include "core/hooks/generate_events.hpp"

namespace nyx::hooks {

// The payload of post_response: a run produced its result.
struct PostResponseEvent {
  std::string session_id;
  std::string response_text;
  std::uint64_t tool_calls_count = 0;
  TokenUsageInfo usage;
  std::uint64_t duration_ms = 0;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PostResponseEvent&, const PostResponseEvent&) = default;
};

}  // namespace nyx::hooks
