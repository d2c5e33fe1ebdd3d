#pragma once

#include <cstdint>
#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of on_success: an action completed.
struct OnSuccessEvent {
  std::string session_id;
  std::string action_type;
  std::string action_summary;
  std::uint64_t duration_ms = 0;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const OnSuccessEvent&, const OnSuccessEvent&) = default;
};

}  // namespace nyx::hooks
