/*
 * Converts privacy levels, redaction strategies and classification rules to and from JSON. The
 * name tables drive both directions: an enum value indexes its table when writing, and the index
 * found by name is cast back when reading.
 */
#include "common/privacy/privacy_classification.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::common::privacy {
namespace {

// Order must match the enum's declaration: HighlySensitive has value 3 and so takes the name at
// index 3. Inserting or moving an enumerator means changing the table too.
constexpr std::string_view kLevelNames[] = {"Public", "Normal", "Sensitive", "HighlySensitive", "Critical"};
constexpr std::string_view kStrategyNames[] = {"Mask", "Remove", "Hash"};
constexpr std::string_view kRuleFields[] = {"name", "pattern", "level", "description"};

}  // namespace

// The index is not checked, so the level must be one of the declared enumerators.
std::string_view json_name(SensitivityLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }
std::string_view json_name(RedactionStrategy strategy) {
  return kStrategyNames[static_cast<std::size_t>(strategy)];
}

SensitivityLevel sensitivity_level_from_json(const json::Value& v) {
  return static_cast<SensitivityLevel>(json::read_unit_variant(v, kLevelNames));
}
RedactionStrategy redaction_strategy_from_json(const json::Value& v) {
  return static_cast<RedactionStrategy>(json::read_unit_variant(v, kStrategyNames));
}

void ClassificationRule::to_json(json::Writer& w) const {
  w.begin_object()
      .field("name", name)
      .field("pattern", pattern)
      .field("level", json_name(level))
      .field("description", description)
      .end_object();
}

json::Value ClassificationRule::to_value() const {
  json::Value v = json::Value::object();
  v["name"] = name;
  v["pattern"] = pattern;
  v["level"] = json_name(level);
  v["description"] = description;
  return v;
}

ClassificationRule ClassificationRule::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ClassificationRule", kRuleFields, json::Form::object_or_sequence);
  ClassificationRule rule;
  rule.name = r.required<std::string>("name");
  rule.pattern = r.required<std::string>("pattern");
  // Read as a raw value first, so that both spellings of a variant, plain string or {"Name":
  // null}, go through the one level reader.
  rule.level = sensitivity_level_from_json(r.required<json::Value>("level"));
  rule.description = r.required<std::string>("description");
  return rule;
}

}  // namespace nyx::common::privacy
