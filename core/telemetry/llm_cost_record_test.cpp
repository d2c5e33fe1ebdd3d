/*
 * Tests two ways of reporting model usage: the cost record's JSON form, and the recorders that set
 * fields on the current log span. The JSON cases write, read back and compare, then feed in
 * malformed text and look at the error message. The span cases show that a recorder fills just the
 * fields a span declared, and that a span must be current to receive them.
 */
#include "core/telemetry/llm_cost_record.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "base/json/parser.hpp"
#include "base/log_span.hpp"
#include "base/time/rfc3339.hpp"
#include "core/telemetry/record_llm_usage.hpp"
#include "core/tools/record_tool_result.hpp"

namespace nyx::telemetry {
namespace {

std::string text_of(const LlmCostRecord& r) {
  std::string out;
  json::Writer w(out);
  r.to_json(w);
  return out;
}

LlmCostRecord read(std::string_view text) { return LlmCostRecord::from_json(json::parse(text)); }

// Turns a failed read into its message; "no error" lets a read that wrongly succeeds fail the
// comparison.
std::string failure_of(std::string_view text) {
  try {
    read(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST(LlmCostRecordTest, RoundTripsWithNullsForAbsentOrNonFiniteCost) {
  LlmCostRecord r{"gpt", "openai", 10, 5, 15, 0.25, time::parse_rfc3339("2025-03-01T12:00:05.250Z"), "s-1"};
  const std::string text = text_of(r);
  EXPECT_EQ(
      text,
      R"({"model":"gpt","provider":"openai","prompt_tokens":10,"completion_tokens":5,"total_tokens":15,)"
      R"("cost_usd":0.25,"timestamp":"2025-03-01T12:00:05.250Z","session_id":"s-1"})");
  EXPECT_EQ(read(text), r);
  for (auto cost :
       {std::optional<double>(), std::optional<double>(std::numeric_limits<double>::infinity())}) {
    r.cost_usd = cost;
    r.session_id.reset();
    const std::string t = text_of(r);
    EXPECT_NE(t.find(R"("cost_usd":null)"), std::string::npos);
    EXPECT_NE(t.find(R"("session_id":null)"), std::string::npos);
    // An infinite cost does not survive the round trip: it is written as null and comes back
    // empty.
    EXPECT_FALSE(read(t).cost_usd);
  }
  // A missing cost and session, an offset time stamp kept as the same instant.
  const LlmCostRecord offset =
      read(R"({"timestamp":"2025-03-01T14:00:00+02:00","model":"m","provider":"p","prompt_tokens":1,)"
           R"("completion_tokens":2,"total_tokens":3,"extra":true})");
  // 14:00 at +02:00 is 12:00 UTC; the offset itself is not kept.
  EXPECT_EQ(time::format_rfc3339(offset.timestamp), "2025-03-01T12:00:00Z");
  EXPECT_FALSE(offset.cost_usd);
  EXPECT_EQ(read(R"(["m","p",1,2,3,null,"2025-03-01T12:00:00Z",null])").total_tokens, 3u);
}

TEST(LlmCostRecordTest, RefusesMissingRepeatedOrShortInput) {
  EXPECT_EQ(
      failure_of(R"({"model":"m","provider":"p","prompt_tokens":1,"completion_tokens":2,"total_tokens":3})"),
      "missing field `timestamp`");
  // The repeated key is reported although other required fields are missing too.
  EXPECT_NE(failure_of(R"({"model":"m","model":"n"})").find("duplicate field `model`"), std::string::npos);
  EXPECT_NE(failure_of(R"(["m","p",1])").find("struct LlmCostRecord with 8 elements"), std::string::npos);
}

TEST(SpanTelemetryTest, RecordersSetOnlyTheFieldsTheCurrentSpanDeclared) {
  log::Span all(
      {"nyx.llm.prompt_tokens", "nyx.llm.completion_tokens", "nyx.llm.total_tokens", "nyx.llm.stop_reason"});
  {
    log::SpanScope scope(all);
    record_llm_usage(10, 5, 15, std::nullopt);  // no stop reason: that field untouched
  }
  // Four fields were declared, but without a stop reason only the three counts are recorded.
  ASSERT_EQ(all.recorded().size(), 3u);
  EXPECT_EQ(all.recorded()[2].name, "nyx.llm.total_tokens");
  EXPECT_EQ(all.recorded()[2].value, log::FieldValue(std::int64_t{15}));

  // Declares one usage field and three tool fields, so the prompt count, completion count and stop
  // reason recorded below leave no entry.
  log::Span only_total(
      {"nyx.llm.total_tokens", "nyx.tool.exit_code", "nyx.tool.success", "nyx.tool.duration_ms"});
  {
    log::SpanScope scope(only_total);
    record_llm_usage(1, 2, 3, "stop");
    tools::record_tool_result(1, std::chrono::milliseconds(2500));
  }
  const auto fields = only_total.recorded();
  ASSERT_EQ(fields.size(), 4u);
  // Entries follow the order of recording: total 3, then exit code 1, success false for that code,
  // and 2500 ms.
  EXPECT_EQ(fields[0].value, log::FieldValue(std::int64_t{3}));
  EXPECT_EQ(fields[1].value, log::FieldValue(std::int64_t{1}));
  EXPECT_EQ(fields[2].value, log::FieldValue(false));
  EXPECT_EQ(fields[3].value, log::FieldValue(std::int64_t{2500}));

  record_llm_usage(1, 1, 2, "stop");  // no span current any more: nothing recorded
  EXPECT_EQ(only_total.recorded()[0].value, log::FieldValue(std::int64_t{3}));
}

}  // namespace
}  // namespace nyx::telemetry
