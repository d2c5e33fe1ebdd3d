/*
 * Checks the JSON forms of the privacy enums and of ClassificationRule, including the exact text
 * of refusals. Valid input goes through reading and writing back; invalid input is compared by the
 * message of the json::Error it raises.
 */
#include "common/privacy/privacy_classification.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/parser.hpp"
#include "testing/json_record.hpp"

namespace nyx::common::privacy {
namespace {

std::string level_error(std::string_view text) {
  try {
    sensitivity_level_from_json(json::parse(text));
  } catch (const json::Error& e) {
    return e.what();
  }
  // Returned when the text was accepted, so a missing refusal shows up as a readable mismatch in
  // the caller's EXPECT_EQ.
  return "(no error)";
}

TEST(PrivacyClassification, LevelsAndStrategiesReadTheirExactNames) {
  // Runs up to the last enumerator, so a level added after Critical needs this bound moved. Each
  // level is read back from the plain string and from the object with a null member.
  for (int i = 0; i <= static_cast<int>(SensitivityLevel::Critical); ++i) {
    const auto level = static_cast<SensitivityLevel>(i);
    const std::string name(json_name(level));
    EXPECT_EQ(sensitivity_level_from_json(json::Value(name)), level);
    EXPECT_EQ(sensitivity_level_from_json(json::parse("{\"" + name + "\":null}")), level);
  }
  EXPECT_EQ(sensitivity_level_from_json(json::Value("HighlySensitive")), SensitivityLevel::HighlySensitive);
  // Pins the numeric value as well, since the names are looked up by position.
  EXPECT_EQ(static_cast<int>(SensitivityLevel::HighlySensitive), 3);
  for (int i = 0; i <= static_cast<int>(RedactionStrategy::Hash); ++i) {
    const auto strategy = static_cast<RedactionStrategy>(i);
    EXPECT_EQ(redaction_strategy_from_json(json::Value(std::string(json_name(strategy)))), strategy);
  }
  EXPECT_EQ(json_name(RedactionStrategy::Remove), "Remove");
}

TEST(PrivacyClassification, LevelReaderRefusals) {
  const std::string expected =
      "expected one of `Public`, `Normal`, `Sensitive`, `HighlySensitive`, `Critical`";
  // Names are matched exactly: neither another case nor an added underscore is accepted.
  EXPECT_EQ(level_error(R"("highlysensitive")"), "unknown variant `highlysensitive`, " + expected);
  EXPECT_EQ(level_error(R"("Highly_Sensitive")"), "unknown variant `Highly_Sensitive`, " + expected);
  EXPECT_EQ(level_error("3"), "invalid type: integer `3`, expected string or map");
  EXPECT_THROW(redaction_strategy_from_json(json::Value("mask")), json::Error);
}

TEST(PrivacyClassification, RuleRoundTripsInBothForms) {
  // Each case holds a label, the input and the expected output. The output has the members in
  // declaration order whatever the input's order or form, the level as a plain string, and no
  // unknown members.
  const testing::RoundTrip cases[] = {
      {"object", R"({"description":"","level":"Critical","pattern":"sk-\\w+","name":"keys"})",
       R"({"name":"keys","pattern":"sk-\\w+","level":"Critical","description":""})"},
      {"array", R"(["ssn","\\d{3}",{"Sensitive":null},"numbers"])",
       R"({"name":"ssn","pattern":"\\d{3}","level":"Sensitive","description":"numbers"})"},
      {"unknown member skipped", R"({"name":"a","pattern":"b","level":"Public","description":"c","x":1})",
       R"({"name":"a","pattern":"b","level":"Public","description":"c"})"},
  };
  testing::check_round_trips<ClassificationRule>(cases);
}

TEST(PrivacyClassification, RuleReaderRefusals) {
  struct Case {
    const char* input;
    const char* error;
  };
  // The column in the duplicate case is the closing quote of the second key: in {"name":"a","name"
  // the first member and its comma fill columns 1 to 12 and the second key spans 13 to 18.
  const std::vector<Case> cases = {
      {R"({"name":"a","pattern":"b","level":"Public"})", "missing field `description`"},
      {R"({"name":"a","name":"a2","pattern":"b","level":"Public","description":""})",
       "duplicate field `name` at line 1 column 18"},
      {R"(["a","b","Public"])", "invalid length 3, expected struct ClassificationRule with 4 elements"},
      {R"("rule")", "invalid type: string \"rule\", expected struct ClassificationRule"},
      {R"({"name":"a","pattern":"b","level":"public","description":""})",
       "unknown variant `public`, expected one of `Public`, `Normal`, `Sensitive`, `HighlySensitive`, "
       "`Critical`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(testing::read_error<ClassificationRule>(c.input), c.error);
  }
}

}  // namespace
}  // namespace nyx::common::privacy
