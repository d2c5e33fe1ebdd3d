#pragma once

#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of the pre_context_perception hook: what the user is after,
// before context is gathered for the prompt.
struct PreContextPerceptionEvent {
  std::string session_id;  // empty when the run has none
  std::string intent;
  std::string target_type;
  std::string target_name;  // may be empty
  std::string domain;
  std::optional<std::string> query;
  std::string working_directory;
  std::string urgency;

  // Declared order; an absent query is written as null.
  void to_json(json::Writer& w) const;

  friend bool operator==(const PreContextPerceptionEvent&, const PreContextPerceptionEvent&) = default;
};

}  // namespace nyx::hooks
