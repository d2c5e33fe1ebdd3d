#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"
#include "core/hooks/reasoning_type.hpp"

namespace nyx::hooks {

// The payload of pre_reasoning: a problem is about to be reasoned through.
struct PreReasoningEvent {
  std::string session_id;
  ReasoningType reasoning_type;
  std::string problem_statement;
  std::optional<std::vector<std::string>> hints;  // written as null when absent

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PreReasoningEvent&, const PreReasoningEvent&) = default;
};

}  // namespace nyx::hooks
