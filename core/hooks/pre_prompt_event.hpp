#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of the pre_prompt hook: the prompt before a run works on it.
struct PrePromptEvent {
  std::string session_id;  // empty when the run has none
  std::string prompt;
  std::optional<std::string> system_prompt;
  std::size_t message_count = 0;  // messages of the conversation so far

  // Declared order; an absent system prompt is written as null.
  void to_json(json::Writer& w) const;

  friend bool operator==(const PrePromptEvent&, const PrePromptEvent&) = default;
};

}  // namespace nyx::hooks
