#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

// How sensitive a piece of data is and how it is to be redacted. Stored with
// a session's security settings and read back unchanged; nothing evaluates
// the rules.
namespace nyx::common::privacy {

// Least to most sensitive; the order is the declaration order.
enum class SensitivityLevel : std::uint8_t { Public, Normal, Sensitive, HighlySensitive, Critical };

enum class RedactionStrategy : std::uint8_t { Mask, Remove, Hash };

// The JSON names are the variant names, case and all.
std::string_view json_name(SensitivityLevel level);
std::string_view json_name(RedactionStrategy strategy);
// A string naming a variant, or {"Name": null}.
SensitivityLevel sensitivity_level_from_json(const json::Value& v);
RedactionStrategy redaction_strategy_from_json(const json::Value& v);

// A named pattern, kept as text, and the level of what it matches.
struct ClassificationRule {
  std::string name;
  std::string pattern;
  SensitivityLevel level = SensitivityLevel::Normal;
  std::string description;

  // {"name", "pattern", "level", "description"} in that order.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // The object, or an array of the four members in order; every member is
  // required.
  static ClassificationRule from_json(const json::Value& v);

  friend bool operator==(const ClassificationRule&, const ClassificationRule&) = default;
};

}  // namespace nyx::common::privacy
