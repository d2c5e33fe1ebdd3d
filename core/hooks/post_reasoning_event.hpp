#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/writer.hpp"
#include "core/hooks/reasoning_type.hpp"

namespace nyx::hooks {

// The payload of post_reasoning: where reasoning through a problem ended.
struct PostReasoningEvent {
  std::string session_id;
  ReasoningType reasoning_type;
  std::string conclusion;
  std::uint64_t steps_count = 0;
  bool success = false;
  std::optional<std::string> error;  // written as null when absent

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PostReasoningEvent&, const PostReasoningEvent&) = default;
};

}  // namespace nyx::hooks
