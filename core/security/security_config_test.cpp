/*
 * Checks the JSON form of the security settings: either accepted input form is written back as one
 * object in declared order, and incomplete, unknown or repeated input is refused with a given
 * message. The shared helpers do the reading and writing; the tests supply the texts.
 */
#include "core/security/security_config.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testing/json_record.hpp"

namespace nyx::security {
namespace {

// The first input lists its keys in reverse order plus an unknown "comment"; the output restores
// the declared order and drops the extra key. The second uses arrays at both levels and
// {"Mask":null}, and comes back as objects with the plain name "Mask".
TEST(SecurityConfig, RoundTripsInDeclaredOrder) {
  const testing::RoundTrip cases[] = {
      {"object, unknown key skipped",
       R"({"comment":"x","features":{"injection_defense":true,"tool_interceptor":false,"taint_tracking":true,)"
       R"("output_sanitizer":false},"dangerous_commands":["rm -rf"],"network_whitelist":["example.com"],)"
       R"("redaction_strategy":"Hash","classification_rules":[{"name":"n","pattern":"p","level":"Critical",)"
       R"("description":"d"}],"enabled":true})",
       R"({"enabled":true,"classification_rules":[{"name":"n","pattern":"p","level":"Critical","description":"d"}],)"
       R"("redaction_strategy":"Hash","network_whitelist":["example.com"],"dangerous_commands":["rm -rf"],)"
       R"("features":{"output_sanitizer":false,"taint_tracking":true,"tool_interceptor":false,)"
       R"("injection_defense":true}})"},
      {"arrays", R"([false,[],{"Mask":null},[],[],[true,true,true,true]])",
       R"({"enabled":false,"classification_rules":[],"redaction_strategy":"Mask","network_whitelist":[],)"
       R"("dangerous_commands":[],"features":{"output_sanitizer":true,"taint_tracking":true,)"
       R"("tool_interceptor":true,"injection_defense":true}})"},
  };
  testing::check_round_trips<SecurityConfig>(cases);
}

TEST(SecurityConfig, EveryKeyIsRequired) {
  struct Case {
    const char* input;
    const char* error;
  };
  // Each input has a single defect, so the message can only come from that one: an absent outer
  // key, an absent key inside "features", and an unknown strategy name. The nested error names the
  // inner key alone, without its path.
  const std::vector<Case> cases = {
      {R"({"enabled":true,"classification_rules":[],"redaction_strategy":"Mask","network_whitelist":[],)"
       R"("dangerous_commands":[]})",
       "missing field `features`"},
      {R"({"enabled":true,"classification_rules":[],"redaction_strategy":"Mask","network_whitelist":[],)"
       R"("dangerous_commands":[],"features":{"output_sanitizer":true,"taint_tracking":true,)"
       R"("tool_interceptor":true}})",
       "missing field `injection_defense`"},
      {R"({"enabled":true,"classification_rules":[],"redaction_strategy":"Erase","network_whitelist":[],)"
       R"("dangerous_commands":[],"features":[true,true,true,true]})",
       "unknown variant `Erase`, expected one of `Mask`, `Remove`, `Hash`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(testing::read_error<SecurityConfig>(c.input), c.error);
  }
  // A repeated known key is an error even when both values agree, unlike an unknown key, which is
  // skipped. Only part of the message is looked for, so the text around it may vary.
  EXPECT_NE(testing::read_error<FeatureToggles>(R"({"output_sanitizer":true,"output_sanitizer":true,)"
                                                R"("taint_tracking":true,"tool_interceptor":true,)"
                                                R"("injection_defense":true})")
                .find("duplicate field `output_sanitizer`"),
            std::string::npos);
}

}  // namespace
}  // namespace nyx::security
