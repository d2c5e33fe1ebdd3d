#pragma once

#include <optional>
#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of the intent_detection hook: a host may classify the prompt
// before context is gathered for it.
struct IntentDetectionEvent {
  std::string session_id;  // empty when the run has none
  std::string prompt;
  std::string workspace;
  std::optional<std::string> language_hint;

  // Declared order; an absent language hint is written as null.
  void to_json(json::Writer& w) const;

  friend bool operator==(const IntentDetectionEvent&, const IntentDetectionEvent&) = default;
};

}  // namespace nyx::hooks
