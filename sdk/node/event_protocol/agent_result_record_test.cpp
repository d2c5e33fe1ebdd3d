/*
 * Checks the record made from a run result in three situations: no verification reports, reports
 * with mixed outcomes, and counts too large for 32 bits. The summary's text and JSON are compared
 * as the host would get them, so a change of wording, key order or spacing in the core shows up
 * here.
 */
#include "sdk/node/event_protocol/agent_result_record.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "testing/verification_check.hpp"

namespace nyx::node {
namespace {

using verification::VerificationReport;
using verification::VerificationStatus;

TEST(AgentResultRecord, WithoutReportsIsSkippedAndKeepsTheText) {
  agent::AgentResult result;
  result.text = "done";
  result.messages.push_back(llm::Message::user("hi"));
  // Prompt, completion and total come first and are checked below; the trailing 3 and 4 have no
  // field in the record, and neither has the message added above.
  result.usage = {10, 5, 15, 3, 4};
  result.tool_calls_count = 2;

  const auto r = agent_result_record(std::move(result));
  EXPECT_EQ(r.text, "done");
  EXPECT_EQ(r.tool_calls_count, 2u);
  EXPECT_EQ(r.prompt_tokens, 10u);
  EXPECT_EQ(r.completion_tokens, 5u);
  EXPECT_EQ(r.total_tokens, 15u);
  EXPECT_EQ(r.verification_status, "skipped");
  EXPECT_EQ(r.pending_verification_count, 0u);
  EXPECT_EQ(r.failed_verification_count, 0u);
  EXPECT_EQ(r.verification_report_count, 0u);
  EXPECT_EQ(r.verification_summary_text, "Verification skipped: no reports.");
  // Compact, keys in byte order.
  EXPECT_EQ(r.verification_summary_json,
            R"({"failed_check_count":0,"pending_required_check_count":0,"report_count":0,)"
            R"("required_check_count":0,"residual_risk_count":0,"status":"skipped"})");
  EXPECT_TRUE(json::parse(r.verification_summary_json).is_object());
}

TEST(AgentResultRecord, SummarisesTheReports) {
  using nyx::testing::make_check;
  agent::AgentResult result;
  // One failed and one needs-review check under "api", one passed check under "web": that makes 1
  // failed, 1 pending, 2 reports and 3 required checks.
  result.verification_reports = {
      VerificationReport::create("api", {make_check(VerificationStatus::Failed, true),
                                         make_check(VerificationStatus::NeedsReview, true)}),
      VerificationReport::create("web", {make_check(VerificationStatus::Passed, true)}),
  };

  const auto r = agent_result_record(std::move(result));
  // A failed check outweighs one that still needs review, so the status is "failed" although a
  // check is pending.
  EXPECT_EQ(r.verification_status, "failed");
  EXPECT_EQ(r.pending_verification_count, 1u);
  EXPECT_EQ(r.failed_verification_count, 1u);
  EXPECT_EQ(r.verification_report_count, 2u);
  EXPECT_EQ(r.verification_summary_text,
            "Verification failed: 1 failed check across subjects: api. 2 reports, 3 required checks.");
  const auto summary = json::parse(r.verification_summary_json);
  // The same subject is in both lists because its two checks count separately; "web", whose check
  // passed, is in neither.
  EXPECT_EQ(summary.at("failed_subjects"), json::Value::array({"api"}));
  EXPECT_EQ(summary.at("pending_subjects"), json::Value::array({"api"}));
}

TEST(AgentResultRecord, CountsKeepTheirLow32Bits) {
  constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;
  agent::AgentResult result;
  // Two full wraps and one more leave 1. Below, 2^32 + 5 leaves 5, 2^32 - 1 is unchanged and 2^32
  // itself leaves 0.
  result.tool_calls_count = k2To32 * 2 + 1;
  result.usage.prompt_tokens = k2To32 + 5;
  result.usage.completion_tokens = k2To32 - 1;
  result.usage.total_tokens = k2To32;

  const auto r = agent_result_record(std::move(result));
  EXPECT_EQ(r.tool_calls_count, 1u);
  EXPECT_EQ(r.prompt_tokens, 5u);
  EXPECT_EQ(r.completion_tokens, 4294967295u);
  EXPECT_EQ(r.total_tokens, 0u);
}

}  // namespace
}  // namespace nyx::node
