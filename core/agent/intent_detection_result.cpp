/*
 * Reads a hook's intent answer from JSON into plain structs. IntentDetectionResult reads its own
 * fields and hands the nested hints to TargetHints, both through a RecordReader that accepts an
 * object or an array.
 */
#include "core/agent/intent_detection_result.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::agent {

namespace {
// The order matters as well as the names: in the array form, values are matched to fields by
// position.
constexpr std::string_view kTargetHintFields[] = {"target_type", "target_name", "domain"};
constexpr std::string_view kIntentResultFields[] = {"detected_intent", "confidence", "target_hints"};
}  // namespace

TargetHints TargetHints::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct TargetHints", kTargetHintFields, json::Form::object_or_sequence);
  return TargetHints{r.optional<std::string>("target_type"), r.optional<std::string>("target_name"),
                     r.optional<std::string>("domain")};
}

IntentDetectionResult IntentDetectionResult::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct IntentDetectionResult", kIntentResultFields,
                       json::Form::object_or_sequence);
  IntentDetectionResult result;
  result.detected_intent = r.required<std::string>("detected_intent");
  result.confidence = r.required<float>("confidence");
  result.target_hints = r.optional<TargetHints>("target_hints");
  return result;
}

}  // namespace nyx::agent
