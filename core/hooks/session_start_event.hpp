#pragma once

#include <optional>
#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of session_start: a session was created.
struct SessionStartEvent {
  std::string session_id;
  std::optional<std::string> system_prompt;  // written as null when absent
  std::string model_provider;
  std::string model_name;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const SessionStartEvent&, const SessionStartEvent&) = default;
};

}  // namespace nyx::hooks
