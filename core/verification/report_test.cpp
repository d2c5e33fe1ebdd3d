/*
 * Checks the status rules, the exact JSON text of reports and checks, the messages for bad input,
 * and the walk that collects artifact URIs. Written text is compared character by character, so a
 * moved or renamed member fails. make_check supplies the fixed id "c", kind "test" and description
 * "d" and leaves a check optional unless told otherwise, so a row states only what it is about.
 */
#include "core/verification/report.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "testing/json_record.hpp"
#include "testing/verification_check.hpp"

namespace nyx::verification {
namespace {

using S = VerificationStatus;

using nyx::testing::make_check;

TEST(VerificationReport, DerivedStatus) {
  struct Case {
    const char* name;
    std::vector<VerificationCheck> checks;
    std::vector<std::string> residual_risks;
    S expected;
  };
  // The rows set neighbouring rules against each other, so changing the order of the rules breaks
  // at least one. Optional skipped or needs-review checks alone still give Passed, and a risk
  // noted on a check does not count as one of the report's own.
  const Case cases[] = {
      {"no checks", {}, {}, S::Skipped},
      {"no checks, one residual risk", {}, {"r"}, S::NeedsReview},
      {"failed optional check beats passed required",
       {make_check(S::Passed, true), make_check(S::Failed)},
       {},
       S::Failed},
      {"failed check beats residual risks", {make_check(S::Failed)}, {"r"}, S::Failed},
      {"optional skipped check only", {make_check(S::Skipped)}, {}, S::Passed},
      {"optional needs-review check only", {make_check(S::NeedsReview)}, {}, S::Passed},
      {"required skipped check", {make_check(S::Skipped, true)}, {}, S::NeedsReview},
      {"required needs-review check",
       {make_check(S::Passed), make_check(S::NeedsReview, true)},
       {},
       S::NeedsReview},
      {"check-level risk does not count", {make_check(S::Passed, true, "flaky")}, {}, S::Passed},
      {"passed checks, report-level risk", {make_check(S::Passed, true)}, {"r"}, S::NeedsReview},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VerificationReport r = VerificationReport::create("subject", c.checks);
    // create() takes no risks, so they are set afterwards and only a fresh derive_status() sees
    // them. For no checks and one risk, the stored status is still Skipped while the derived one
    // is NeedsReview. That is why the stored status is compared only in rows without risks.
    r.residual_risks = c.residual_risks;
    EXPECT_EQ(r.derive_status(), c.expected);
    if (c.residual_risks.empty()) {
      EXPECT_EQ(r.status, c.expected);
    }
  }
}

TEST(VerificationReport, CreateWritesSchemaFirstWithoutResidualRisks) {
  auto r = VerificationReport::create("task", {make_check(S::Passed, true)});
  // Fixes the member order and shows that an empty "residual_risks" is not written.
  EXPECT_EQ(nyx::testing::record_text(r),
            R"({"schema":"nyx.verification_report.v1","subject":"task","status":"passed","checks":)"
            R"([{"id":"c","kind":"test","description":"d","status":"passed","required":true}]})");
  // The text and the value form come from separate writers, so each is read back on its own.
  EXPECT_EQ(json::from_text<VerificationReport>(nyx::testing::record_text(r)), r);
  EXPECT_EQ(VerificationReport::from_json(r.to_value()), r);
}

TEST(VerificationCheck, WrittenFormsAndRoundTrips) {
  struct Case {
    const char* name;
    VerificationCheck check;
    const char* text;
  };
  // Fills each member that is left out when empty, so that the second row shows all eight keys.
  VerificationCheck full = make_check(S::NeedsReview, true, "open");
  full.suggested_tools = {"bash", "read"};
  full.evidence_uris = {"nyx://tool-output/bash/1"};
  const Case cases[] = {
      {"five keys when lists are empty and no risk", make_check(S::Skipped),
       R"({"id":"c","kind":"test","description":"d","status":"skipped","required":false})"},
      {"every key", full,
       R"({"id":"c","kind":"test","description":"d","status":"needs_review","required":true,)"
       R"("suggested_tools":["bash","read"],"evidence_uris":["nyx://tool-output/bash/1"],"residual_risk":"open"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nyx::testing::record_text(c.check), c.text);
    EXPECT_EQ(json::from_text<VerificationCheck>(c.text), c.check);
    // The value form holds the same members, keys sorted.
    EXPECT_EQ(json::to_string(c.check.to_value()), json::to_string(json::parse(c.text)));
  }
}

// The members come in a different order than they are written, "notes" is unknown and ignored, and
// a null "residual_risk" reads as absent. Left-out lists become empty and "required" becomes
// false.
TEST(VerificationCheck, ReadingDefaultsAndAbsentValues) {
  auto c = json::from_text<VerificationCheck>(
      R"({"status":"failed","description":"d","kind":"lint","id":"x","notes":[1,2],"residual_risk":null})");
  EXPECT_EQ(c.id, "x");
  EXPECT_EQ(c.status, S::Failed);
  EXPECT_FALSE(c.required);
  EXPECT_TRUE(c.suggested_tools.empty());
  EXPECT_TRUE(c.evidence_uris.empty());
  EXPECT_EQ(c.residual_risk, std::nullopt);
  // The one-member object form of a status.
  EXPECT_EQ(json::from_text<VerificationCheck>(
                R"({"id":"x","kind":"k","description":"d","status":{"passed":null}})")
                .status,
            S::Passed);
}

TEST(VerificationReport, ReadingErrors) {
  struct Case {
    std::string error;
    const char* expected;
  };
  // The messages are produced while the table is built, so the loop only compares strings. The
  // repeated key is reported where its name ends: the opening brace and "schema" member take 14
  // characters, the first "subject" member 14 more, and the second key 9, which makes column 37.
  // Status names must match exactly, so neither a capital letter nor a hyphen for the underscore
  // is accepted. Errors inside a check come out without the check's position.
  const Case cases[] = {
      {nyx::testing::read_error<VerificationReport>(R"({"schema":"s","subject":"x","status":"passed"})"),
       "missing field `checks`"},
      {nyx::testing::read_error<VerificationReport>(
           R"({"schema":"s","subject":"x","subject":"y","status":"passed","checks":[]})"),
       "duplicate field `subject` at line 1 column 37"},
      {nyx::testing::read_error<VerificationReport>(
           R"({"schema":"s","subject":"x","status":"Passed","checks":[]})"),
       "unknown variant `Passed`, expected one of `passed`, `failed`, `needs_review`, `skipped`"},
      {nyx::testing::read_error<VerificationReport>(
           R"({"schema":"s","subject":"x","status":"needs-review","checks":[]})"),
       "unknown variant `needs-review`, expected one of `passed`, `failed`, `needs_review`, `skipped`"},
      {nyx::testing::read_error<VerificationReport>(
           R"({"schema":"s","subject":1,"status":"passed","checks":[]})"),
       "invalid type: integer `1`, expected a string"},
      {nyx::testing::read_error<VerificationReport>(
           R"({"schema":"s","subject":"x","status":"passed","checks":{}})"),
       "invalid type: map, expected a sequence"},
      {nyx::testing::read_error<VerificationReport>(
           R"({"schema":"s","subject":"x","status":"passed","checks":[{"id":"a"}]})"),
       "missing field `kind`"},
      {nyx::testing::read_error<VerificationReport>(
           R"({"schema":"s","subject":"x","status":"passed","checks":[{"id":"a","kind":"k","description":"d","status":"passed","required":"yes"}]})"),
       R"(invalid type: string "yes", expected a boolean)"},
      {nyx::testing::read_error<VerificationReport>(R"([])"),
       "invalid type: sequence, expected struct VerificationReport"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

// The stored "passed" contradicts the failed check and must survive reading; only an explicit
// derive_status() gives Failed. An unfamiliar schema is kept too.
TEST(VerificationReport, StoredStatusIsKept) {
  auto r = json::from_text<VerificationReport>(
      R"({"schema":"other.v9","subject":"x","status":"passed","checks":[)"
      R"({"id":"a","kind":"k","description":"d","status":"failed"}],"residual_risks":["r"]})");
  EXPECT_EQ(r.schema, "other.v9");
  EXPECT_EQ(r.status, S::Passed);
  EXPECT_EQ(r.derive_status(), S::Failed);
  EXPECT_EQ(r.residual_risks, std::vector<std::string>{"r"});
}

TEST(VerificationCheck, WithEvidenceUrisReplacesTheList) {
  VerificationCheck c = make_check(S::Passed);
  c.evidence_uris = {"old-1", "old-2"};
  const VerificationCheck copy = c.with_evidence_uris({"new"});
  EXPECT_EQ(copy.evidence_uris, std::vector<std::string>{"new"});
  // The call on an lvalue must leave the original with both of its old URIs.
  EXPECT_EQ(c.evidence_uris.size(), 2u);
  // Here the check is given up to the call, so it is not used again afterwards. An empty list
  // replaces the old one as well.
  EXPECT_EQ(std::move(c).with_evidence_uris({}).evidence_uris, std::vector<std::string>{});
}

TEST(CollectArtifactUris, WalksEveryDepth) {
  // Starts with an entry to show that the function appends and does not clear the list.
  std::vector<std::string> out{"kept"};
  collect_artifact_uris(
      json::parse(R"({"artifact_uri":"A","items":[{"artifact_uri":"B"},{"artifact_uri":7}],)"
                  R"("deep":{"x":[[{"artifact_uri":"C","artifact":{"artifact_uri":"A"}}]]}})"),
      out);
  // Objects are walked in key order ("artifact_uri" < "deep" < "items").
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "A", "C", "A", "B"}));

  // None of these holds a matching member. The first is the name as a plain string value, which
  // must not be taken for a key.
  for (const char* scalar : {R"("artifact_uri")", "3", "null", "true", "[]", "{}"}) {
    std::vector<std::string> none;
    collect_artifact_uris(json::parse(scalar), none);
    EXPECT_TRUE(none.empty()) << scalar;
  }
}

}  // namespace
}  // namespace nyx::verification
