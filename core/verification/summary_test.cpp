/*
 * Tests how reports are condensed, how a summary is written to and read from JSON, and how it is
 * put into one sentence. Expected summaries are aggregates, so their values follow the field
 * order: status, reports, required checks, pending required checks, failed checks, risks, then
 * pending and failed subjects. Two helpers build reports, one deriving the status and the other
 * setting it by hand.
 */
#include "core/verification/summary.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "core/verification/command.hpp"
#include "core/verification/summary_text.hpp"
#include "testing/json_record.hpp"
#include "testing/verification_check.hpp"

namespace nyx::verification {
namespace {

using S = VerificationStatus;
using Subjects = std::vector<std::string>;

using nyx::testing::make_check;

VerificationReport report(std::string subject, std::vector<VerificationCheck> checks,
                          std::vector<std::string> residual_risks = {}) {
  auto r = VerificationReport::create(std::move(subject), std::move(checks));
  r.residual_risks = std::move(residual_risks);
  // The risks must be in place before this call, since a report-level risk can turn a report with
  // a passed check into one that needs review.
  r.status = r.derive_status();
  return r;
}

// A report as read from storage, whose status was never derived here.
VerificationReport stored(std::string subject, S status) {
  auto r = VerificationReport::create(std::move(subject), {});
  // Overrides whatever create set, which lets a report claim Failed or NeedsReview with no check
  // to back it.
  r.status = status;
  return r;
}

TEST(VerificationSummary, FromReports) {
  // The result 101 gives a required check that is Failed and carries a residual risk, so the case
  // below counts it under all three headings and expects api in both lists.
  const auto failed_command =
      VerificationCommand::make_required("rust:test", "test", "Run Rust tests", "cargo test")
          .check_from_execution(101, nullptr, std::nullopt);
  struct Case {
    const char* name;
    std::vector<VerificationReport> reports;
    VerificationSummary expected;
  };
  // The rows cover the precedence of the statuses and the places where counts and lists part ways.
  // In the optional-check row, q needs review without a risk and stays unlisted, while r is listed
  // for its risk and lifts that count to 1. In the byte-order row, B comes before a because 0x42
  // is below 0x61.
  const Case cases[] = {
      {"no reports", {}, {S::Skipped, 0, 0, 0, 0, 0, {}, {}}},
      {"one skipped report without checks", {stored("x", S::Skipped)}, {S::Passed, 1, 0, 0, 0, 0, {}, {}}},
      {"failed command check: subject in both lists",
       {report("api", {failed_command})},
       {S::Failed, 1, 1, 0, 1, 1, {"api"}, {"api"}}},
      {"two needs-review reports on one subject",
       {report("docs", {make_check(S::NeedsReview, true)}), report("docs", {make_check(S::Skipped, true)})},
       {S::NeedsReview, 2, 2, 2, 0, 0, {"docs"}, {}}},
      {"subjects in byte order",
       {report("b", {make_check(S::NeedsReview, true)}), report("a", {make_check(S::NeedsReview, true)}),
        report("B", {make_check(S::NeedsReview, true)})},
       {S::NeedsReview, 3, 3, 3, 0, 0, {"B", "a", "b"}, {}}},
      {"passed required check and a report-level risk",
       {report("x", {make_check(S::Passed, true)}, {"untested path"})},
       {S::NeedsReview, 1, 1, 0, 0, 1, {"x"}, {}}},
      {"stored failed status without failed checks",
       {stored("old", S::Failed), report("new", {make_check(S::Passed, true)})},
       {S::Failed, 2, 1, 0, 0, 0, {}, {"old"}}},
      {"stored needs-review status alone",
       {stored("n", S::NeedsReview)},
       {S::NeedsReview, 1, 0, 0, 0, 0, {"n"}, {}}},
      {"optional check needing review counts only through its risk",
       {report("q", {make_check(S::NeedsReview, false)}),
        report("r", {make_check(S::NeedsReview, false, "maybe")})},
       {S::NeedsReview, 2, 0, 0, 0, 1, {"r"}, {}}},
      {"failed optional check",
       {report("f", {make_check(S::Passed, true), make_check(S::Failed, false)})},
       {S::Failed, 1, 1, 0, 1, 0, {}, {"f"}}},
      {"all passed",
       {report("p", {make_check(S::Passed, true)}), report("q", {make_check(S::Passed, false)})},
       {S::Passed, 2, 1, 0, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VerificationSummary::from_reports(c.reports), c.expected);
  }
}

TEST(VerificationSummary, WrittenForms) {
  // With no subjects, both lists must be absent from the text, not written as [].
  const VerificationSummary empty = VerificationSummary::from_reports({});
  EXPECT_EQ(
      nyx::testing::record_text(empty),
      R"({"status":"skipped","report_count":0,"required_check_count":0,"pending_required_check_count":0,)"
      R"("failed_check_count":0,"residual_risk_count":0})");
  // Both sides are printed from a json::Value, so the check compares content rather than the way
  // the streaming writer lays out its text.
  EXPECT_EQ(json::to_string(empty.to_value()),
            json::to_string(json::parse(nyx::testing::record_text(empty))));

  // The five counts all differ, so two fields swapped in the writer or the reader would show.
  const VerificationSummary full{S::Failed, 3, 5, 1, 2, 4, {"docs"}, {"api", "web"}};
  const std::string text = nyx::testing::record_text(full);
  EXPECT_EQ(
      text,
      R"({"status":"failed","report_count":3,"required_check_count":5,"pending_required_check_count":1,)"
      R"("failed_check_count":2,"residual_risk_count":4,"pending_subjects":["docs"],"failed_subjects":["api","web"]})");
  EXPECT_EQ(json::to_string(full.to_value()), json::to_string(json::parse(text)));
  EXPECT_EQ(json::from_text<VerificationSummary>(text), full);
  EXPECT_EQ(VerificationSummary::from_json(full.to_value()), full);
}

TEST(VerificationSummary, Reading) {
  // Taken as written: nothing is recomputed.
  const auto s = json::from_text<VerificationSummary>(
      R"({"residual_risk_count":0,"failed_check_count":0,"pending_required_check_count":0,)"
      R"("required_check_count":0,"report_count":0,"status":{"failed":null},"extra":true})");
  // The input has its members in reverse order, leaves out both lists, writes the status as an
  // object and adds an unknown member; the result keeps Failed beside zero counts.
  EXPECT_EQ(s, (VerificationSummary{S::Failed, 0, 0, 0, 0, 0, {}, {}}));
  // In the array form place decides the field: 1 is the report count, 2 the required checks and
  // the last list the failed subjects.
  EXPECT_EQ(json::from_text<VerificationSummary>(R"(["passed",1,2,0,0,0,[],["x"]])"),
            (VerificationSummary{S::Passed, 1, 2, 0, 0, 0, {}, {"x"}}));

  struct Case {
    const char* text;
    const char* error;
  };
  // The error text must match exactly. In the duplicate row the repeated status is reported, with
  // its position, although the counts are missing as well.
  const Case cases[] = {
      {R"({"status":"passed","required_check_count":0,"pending_required_check_count":0,"failed_check_count":0,"residual_risk_count":0})",
       "missing field `report_count`"},
      {R"({"status":"passed","report_count":-1,"required_check_count":0,"pending_required_check_count":0,"failed_check_count":0,"residual_risk_count":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"status":"ok","report_count":1,"required_check_count":0,"pending_required_check_count":0,"failed_check_count":0,"residual_risk_count":0})",
       "unknown variant `ok`, expected one of `passed`, `failed`, `needs_review`, `skipped`"},
      {R"({"status":"passed","status":"failed"})", "duplicate field `status` at line 1 column 27"},
      {R"(["passed",1])", "invalid length 2, expected struct VerificationSummary with 8 elements"},
  };
  for (const auto& c : cases) {
    try {
      json::from_text<VerificationSummary>(c.text);
      // Reached only when reading succeeds; without it a row that throws nothing would pass
      // unnoticed.
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const json::Error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(SubjectList, FirstFiveThenEllipsis) {
  EXPECT_EQ(subject_list(Subjects{}), "");
  EXPECT_EQ(subject_list(Subjects{"a"}), "a");
  // The cut is at more than five, so five names stand alone while six and seven end alike.
  EXPECT_EQ(subject_list(Subjects{"a", "b", "c", "d", "e"}), "a, b, c, d, e");
  EXPECT_EQ(subject_list(Subjects{"a", "b", "c", "d", "e", "f"}), "a, b, c, d, e, ...");
  EXPECT_EQ(subject_list(Subjects{"a", "b", "c", "d", "e", "f", "g"}), "a, b, c, d, e, ...");
}

TEST(FormatVerificationSummary, Sentences) {
  struct Case {
    VerificationSummary summary;
    const char* text;
  };
  // The summaries are made by hand, some with mixes from_reports does not give, such as Passed
  // with 0 reports, because the text must follow the status alone. A failure without failed checks
  // reads as "failed report", and a shortened list ends in four dots, three from the ellipsis and
  // one from the sentence.
  const Case cases[] = {
      {{S::Passed, 1, 1, 0, 0, 0, {}, {}}, "Verification passed: 1 report, 1 required check."},
      {{S::Passed, 0, 0, 0, 0, 0, {}, {}}, "Verification passed: 0 reports, 0 required checks."},
      {{S::Failed, 2, 0, 0, 0, 0, {}, {}},
       "Verification failed: failed report. 2 reports, 0 required checks."},
      {{S::Failed, 3, 5, 0, 2, 0, {}, {"api", "web"}},
       "Verification failed: 2 failed checks across subjects: api, web. 3 reports, 5 required checks."},
      {{S::Failed, 1, 1, 0, 1, 1, {"api"}, {"api"}},
       "Verification failed: 1 failed check across subjects: api. 1 report, 1 required check. Residual "
       "risks: 1."},
      {{S::NeedsReview, 1, 2, 0, 0, 1, {"docs"}, {}},
       "Verification needs review: review required across subjects: docs. 1 report, 2 required checks. "
       "Residual risks: 1."},
      {{S::NeedsReview, 2, 3, 1, 0, 0, {}, {}},
       "Verification needs review: 1 pending required check. 2 reports, 3 required checks."},
      {{S::NeedsReview, 9, 9, 7, 0, 0, {"a", "b", "c", "d", "e", "f"}, {}},
       "Verification needs review: 7 pending required checks across subjects: a, b, c, d, e, .... "
       "9 reports, 9 required checks."},
      {{S::Skipped, 0, 0, 0, 0, 0, {}, {}}, "Verification skipped: no reports."},
      {{S::Skipped, 2, 0, 0, 0, 0, {}, {}}, "Verification skipped: 2 reports."},
      {{S::Skipped, 1, 0, 0, 0, 3, {}, {}}, "Verification skipped: 1 report. Residual risks: 3."},
  };
  for (const auto& c : cases) EXPECT_EQ(format_verification_summary(c.summary), c.text);
}

}  // namespace
}  // namespace nyx::verification
