/*
 * Converts the security settings to and from JSON. Each struct has a writer that streams into a
 * json::Writer, one that builds a json::Value, and a reader that accepts an object or an array.
 * The names and their order are repeated in the field tables, both writers and the reader, so a
 * new member has to be added in each of these places.
 */
#include "core/security/security_config.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::security {
namespace {

// The order counts: in the array form a value is matched to its switch by position, so the first
// element is output_sanitizer and the last injection_defense.
constexpr std::string_view kToggleFields[] = {"output_sanitizer", "taint_tracking", "tool_interceptor",
                                              "injection_defense"};
// Also the positions of the array form, in the order the struct declares its members.
constexpr std::string_view kConfigFields[] = {
    "enabled",           "classification_rules", "redaction_strategy",
    "network_whitelist", "dangerous_commands",   "features"};

}  // namespace

void FeatureToggles::to_json(json::Writer& w) const {
  w.begin_object()
      .field("output_sanitizer", output_sanitizer)
      .field("taint_tracking", taint_tracking)
      .field("tool_interceptor", tool_interceptor)
      .field("injection_defense", injection_defense)
      .end_object();
}

json::Value FeatureToggles::to_value() const {
  return json::Value{{"output_sanitizer", output_sanitizer},
                     {"taint_tracking", taint_tracking},
                     {"tool_interceptor", tool_interceptor},
                     {"injection_defense", injection_defense}};
}

// A missing key ends the read with an error, so the defaults of the struct never stand in for an
// absent switch.
FeatureToggles FeatureToggles::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct FeatureToggles", kToggleFields, json::Form::object_or_sequence);
  FeatureToggles t;
  t.output_sanitizer = r.required<bool>("output_sanitizer");
  t.taint_tracking = r.required<bool>("taint_tracking");
  t.tool_interceptor = r.required<bool>("tool_interceptor");
  t.injection_defense = r.required<bool>("injection_defense");
  return t;
}

void SecurityConfig::to_json(json::Writer& w) const {
  w.begin_object()
      .field("enabled", enabled)
      .field("classification_rules", classification_rules)
      .field("redaction_strategy", common::privacy::json_name(redaction_strategy))
      .field("network_whitelist", network_whitelist)
      .field("dangerous_commands", dangerous_commands)
      .field("features", features)
      .end_object();
}

json::Value SecurityConfig::to_value() const {
  json::Value rules = json::Value::array();
  // Each rule is converted by its own to_value, whereas the string lists below can be assigned
  // directly.
  for (const auto& rule : classification_rules) rules.push_back(rule.to_value());
  json::Value v = json::Value::object();
  v["enabled"] = enabled;
  v["classification_rules"] = std::move(rules);
  v["redaction_strategy"] = common::privacy::json_name(redaction_strategy);
  v["network_whitelist"] = network_whitelist;
  v["dangerous_commands"] = dangerous_commands;
  v["features"] = features.to_value();
  return v;
}

SecurityConfig SecurityConfig::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct SecurityConfig", kConfigFields, json::Form::object_or_sequence);
  SecurityConfig c;
  c.enabled = r.required<bool>("enabled");
  c.classification_rules =
      r.required<std::vector<common::privacy::ClassificationRule>>("classification_rules");
  // Taken as a raw value first because a strategy has two spellings: "Mask" and {"Mask":null} both
  // give Mask. An unknown name is refused by the conversion, not by the record reader.
  c.redaction_strategy =
      common::privacy::redaction_strategy_from_json(r.required<json::Value>("redaction_strategy"));
  c.network_whitelist = r.required<std::vector<std::string>>("network_whitelist");
  c.dangerous_commands = r.required<std::vector<std::string>>("dangerous_commands");
  // Reads through FeatureToggles::from_json, so the switches may be an object or an array
  // whichever form the outer record has.
  c.features = r.required<FeatureToggles>("features");
  return c;
}

}  // namespace nyx::security
