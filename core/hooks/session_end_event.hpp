#pragma once

#include <cstdint>
#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of session_end: a session was closed.
struct SessionEndEvent {
  std::string session_id;
  std::int32_t total_tokens = 0;
  std::int32_t total_tool_calls = 0;
  std::uint64_t duration_ms = 0;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const SessionEndEvent&, const SessionEndEvent&) = default;
};

}  // namespace nyx::hooks
