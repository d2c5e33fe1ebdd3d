#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "core/hooks/confirmation_type.hpp"

namespace nyx::hooks {

// The payload of on_confirmation: the user is asked to confirm something.
struct OnConfirmationEvent {
  std::string session_id;
  ConfirmationType confirmation_type;
  std::string message;
  std::optional<std::vector<std::string>> options;  // written as null when absent

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const OnConfirmationEvent&, const OnConfirmationEvent&) = default;
};

}  // namespace nyx::hooks
