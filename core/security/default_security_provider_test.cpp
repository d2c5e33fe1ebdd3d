#include "core/security/default_security_provider.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/encoding/sha256.hpp"
#include "base/log.hpp"

namespace nyx::security {
namespace {

#define ARABIC_INDIC_DIGITS "\xD9\xA1\xD9\xA2\xD9\xA3"  // U+0661..U+0663
#define NBSP "\xC2\xA0"                                 // U+00A0, white space

TEST(DefaultSecurityProvider, RedactsTheBuiltInKinds) {
  DefaultSecurityProvider p;
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"SSN 123-45-6789 ok", "SSN [REDACTED:SSN] ok"},
      {"mail jane.doe+x@example.co.uk!", "mail [REDACTED:EMAIL]!"},
      {"call (555) 123-4567", "call [REDACTED:PHONE]"},
      {"+1 555-123-4567", "[REDACTED:PHONE]"},
      {"5551234567", "[REDACTED:PHONE]"},
      {"card 4111 1111 1111 1111", "card [REDACTED:CC]"},
      {"card 4111-1111-1111-1111.", "card [REDACTED:CC]."},
      // Without separators a card is still a card, not six digits and a phone.
      {"card 4111111111111111", "card [REDACTED:CC]"},
      {"date 2024-01-15 and version 1.2.3", "date 2024-01-15 and version 1.2.3"},
      {"key sk-abcdefghijklmnopqrstuvwx", "key [REDACTED:API_KEY]"},
      {"key pk_abcdefghijklmnopqrs", "key pk_abcdefghijklmnopqrs"},  // 19 letters
      {"AKIAIOSFODNN7EXAMPLE", "[REDACTED:AWS_KEY]"},
      // Keys ending in digits are taken whole, not cut by the phone pattern.
      {"AKIA1234567890123456 k", "[REDACTED:AWS_KEY] k"},
      {"sk-abcdefghij1234567890", "[REDACTED:API_KEY]"},
      {"ghp_" + std::string(30, 'a') + "123456", "[REDACTED:GITHUB_TOKEN]"},
      {"ghx_" + std::string(40, 'a'), "ghx_" + std::string(40, 'a')},
      {"t eyJhbGci.eyJzdWIi.sig-_x end", "t [REDACTED:JWT] end"},
      // Unicode digits and white space count.
      {ARABIC_INDIC_DIGITS "-45-6789", "[REDACTED:SSN]"},
      {"4111" NBSP "1111" NBSP "1111" NBSP "1111", "[REDACTED:CC]"},
      // A marker is never matched again.
      {"a@b.io 123-45-6789 a@b.io", "[REDACTED:EMAIL] [REDACTED:SSN] [REDACTED:EMAIL]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(p.sanitize_output(c.in), c.out);
    // Redacting again changes nothing.
    EXPECT_EQ(p.sanitize_output(c.out), c.out);
  }
}

TEST(DefaultSecurityProvider, InvalidUtf8IsRedactedAsItsLossyText) {
  DefaultSecurityProvider p;
  EXPECT_EQ(p.sanitize_output("\xFF 123-45-6789"), "\xEF\xBF\xBD [REDACTED:SSN]");
}

TEST(DefaultSecurityProvider, CustomPatternsExpandTheirReplacement) {
  auto log = std::make_shared<log::CaptureSink>();
  log::ScopedSink guard(log);
  DefaultSecurityConfig config;
  config.custom_patterns = {
      {"order", R"(ORD-(\d+))", "X-$1", nullptr},
      {"broken", "(unclosed", "B", nullptr},
      {"named", R"(user=(?P<who>\w+))", "U:${who}:$$", nullptr},
  };
  DefaultSecurityProvider p(config);
  ASSERT_EQ(p.patterns().size(), 10u);
  EXPECT_EQ(p.patterns()[8].name, "order");
  EXPECT_EQ(p.patterns()[9].name, "named");
  EXPECT_EQ(p.sanitize_output("see ORD-77 for user=ann"), "see [X-77] for [U:ann:$]");

  const auto events = log->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].message.rfind("Skipping invalid custom security pattern 'broken': ", 0), 0u)
      << events[0].message;
}

// A search that gives up cannot tell what the rest of the text holds: the
// whole text becomes the marker rather than leaving a possible secret.
TEST(DefaultSecurityProvider, PatternThatExhaustsItsSearchRedactsEverything) {
  auto log = std::make_shared<log::CaptureSink>();
  log::ScopedSink guard(log);
  DefaultSecurityConfig config;
  config.custom_patterns = {{"runaway", "(a+)+$", "X-$1", nullptr}};
  DefaultSecurityProvider p(config);
  EXPECT_EQ(p.sanitize_output("SSN 123-45-6789 " + std::string(40, 'a') + "b"), "[X-]");
  ASSERT_EQ(log->events().size(), 1u);
  EXPECT_EQ(log->events()[0].level, log::Level::Warn);
}

TEST(DefaultSecurityProvider, SwitchesTurnEachJobOff) {
  DefaultSecurityConfig config;
  config.enable_output_sanitization = false;
  config.enable_taint_tracking = false;
  DefaultSecurityProvider p(config);
  EXPECT_EQ(p.sanitize_output("SSN 123-45-6789"), "SSN 123-45-6789");
  p.taint_input("SSN 123-45-6789");
  EXPECT_TRUE(p.taint_records().empty());
}

TEST(DefaultSecurityProvider, TaintRecordsDigestsPerPatternOnce) {
  DefaultSecurityProvider p;
  p.taint_input("");
  p.taint_input("nothing to see");
  EXPECT_TRUE(p.taint_records().empty());

  p.taint_input("SSN 123-45-6789 and again 123-45-6789");
  p.taint_input("123-45-6789");
  EXPECT_EQ(p.taint_records(), std::vector<std::string>{"ssn:" + encoding::sha256_hex("123-45-6789")});

  // One value matched by two patterns gives a record per pattern; the text
  // itself is never stored.
  DefaultSecurityConfig config;
  config.custom_patterns = {{"digits", R"(\d{3}-\d{2}-\d{4})", "D", nullptr}};
  DefaultSecurityProvider both(config);
  both.taint_input("x 123-45-6789");
  const std::string digest = encoding::sha256_hex("123-45-6789");
  EXPECT_EQ(both.taint_records(), (std::vector<std::string>{"digits:" + digest, "ssn:" + digest}));

  both.wipe();
  EXPECT_TRUE(both.taint_records().empty());
}

}  // namespace
}  // namespace nyx::security
