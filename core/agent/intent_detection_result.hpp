#pragma once

#include <optional>
#include <string>

#include "base/json/value.hpp"

namespace nyx::agent {

struct TargetHints {
  std::optional<std::string> target_type;
  std::optional<std::string> target_name;
  std::optional<std::string> domain;

  // An object whose three keys are each optional (null: absent), or an array
  // of the three values in order.
  static TargetHints from_json(const json::Value& v);
};

// What a host's intent_detection hook may give back in its modified data.
struct IntentDetectionResult {
  std::string detected_intent;
  float confidence = 0;  // an integer or a float; no range enforced
  std::optional<TargetHints> target_hints;

  // "detected_intent" and "confidence" required, "target_hints" optional;
  // unknown keys skipped, a repeated key refused by the parser; an array of
  // the three values in order is read too.
  static IntentDetectionResult from_json(const json::Value& v);
};

}  // namespace nyx::agent
