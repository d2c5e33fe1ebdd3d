#pragma once

#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "common/privacy/privacy_classification.hpp"

// The security settings a session's stored configuration carries. Kept and
// written back as given: the runtime enforces none of these switches.
namespace nyx::security {

struct FeatureToggles {
  bool output_sanitizer = false;
  bool taint_tracking = false;
  bool tool_interceptor = false;
  bool injection_defense = false;

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // The object (every key required, unknown keys skipped) or an array of the
  // four switches in order.
  static FeatureToggles from_json(const json::Value& v);

  friend bool operator==(const FeatureToggles&, const FeatureToggles&) = default;
};

struct SecurityConfig {
  bool enabled = false;
  std::vector<common::privacy::ClassificationRule> classification_rules;
  common::privacy::RedactionStrategy redaction_strategy = common::privacy::RedactionStrategy::Mask;
  std::vector<std::string> network_whitelist;
  std::vector<std::string> dangerous_commands;
  FeatureToggles features;

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // As FeatureToggles: every key required, or the array of members in order.
  static SecurityConfig from_json(const json::Value& v);

  friend bool operator==(const SecurityConfig&, const SecurityConfig&) = default;
};

}  // namespace nyx::security
