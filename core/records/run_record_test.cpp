/*
 * Covers the JSON form of run snapshots and of whole run records. Snapshots are written, read back
 * and compared, then put through a table of accepted and refused texts. The record test embeds the
 * same bare snapshot text, so a change to the snapshot's format shows up in both.
 */
#include "core/records/run_record.hpp"

#include <gtest/gtest.h>

#include "base/json/record_reader.hpp"
#include "testing/json_record.hpp"

namespace nyx::runs {
namespace {

// An empty prompt and a zero count are still written; only the two optional texts are missing.
constexpr const char* kBareSnapshot =
    R"({"id":"r1","session_id":"s1","status":"created","prompt":"","created_at_ms":1,"updated_at_ms":2,)"
    R"("event_count":0})";

TEST(RunSnapshot, WrittenAndRead) {
  RunSnapshot s{.id = "r1", .session_id = "s1", .created_at_ms = 1, .updated_at_ms = 2};
  // Absent outcome texts leave seven keys.
  EXPECT_EQ(testing::record_text(s), kBareSnapshot);
  EXPECT_EQ(json::from_text<RunSnapshot>(kBareSnapshot), s);

  // Now both optional texts are present, so the round trip covers all nine keys.
  s.status = RunStatus::Failed;
  s.result_text = "done";
  s.error = "boom";
  // The largest uint64, which a double could not hold exactly: the count must stay an integer on
  // the way out and back.
  s.event_count = 18446744073709551615ull;
  EXPECT_EQ(json::from_text<RunSnapshot>(testing::record_text(s)), s);

  // The array form has no names, so the two nulls must hold places seven and eight for event_count
  // to stay ninth. Written back as an object, they disappear.
  const auto from_array = json::from_text<RunSnapshot>(R"(["r1","s1","created","",1,2,null,null,0])");
  EXPECT_EQ(testing::record_text(from_array), kBareSnapshot);
}

TEST(RunSnapshot, ReadingRules) {
  struct Case {
    const char* name;
    const char* members;  // replaces the tail after "id":"r1","session_id":"s1",
    const char* outcome;  // "" when read
  };
  const Case cases[] = {
      {"null result text is absent",
       R"("status":"completed","prompt":"p","created_at_ms":1,"updated_at_ms":1,"result_text":null,"event_count":0)",
       ""},
      {"extra key ignored",
       R"("status":"completed","prompt":"p","created_at_ms":1,"updated_at_ms":1,"extra":[1],"event_count":0)",
       ""},
      {"event_count missing", R"("status":"completed","prompt":"p","created_at_ms":1,"updated_at_ms":1)",
       "missing field `event_count`"},
      {"capitalised status",
       R"("status":"Completed","prompt":"p","created_at_ms":1,"updated_at_ms":1,"event_count":0)",
       "unknown variant `Completed`, expected one of `created`, `planning`, `executing`, `verifying`, "
       "`completed`, `failed`, `cancelled`"},
      {"one l", R"("status":"canceled","prompt":"p","created_at_ms":1,"updated_at_ms":1,"event_count":0)",
       "unknown variant `canceled`"},
      {"status as unit map",
       R"("status":{"cancelled":null},"prompt":"p","created_at_ms":1,"updated_at_ms":1,"event_count":0)", ""},
      {"fractional time",
       R"("status":"failed","prompt":"p","created_at_ms":1.5,"updated_at_ms":1,"event_count":0)",
       "invalid type: floating point `1.5`, expected u64"},
      {"status missing", R"("prompt":"p","created_at_ms":1,"updated_at_ms":1,"event_count":0)",
       "missing field `status`"},
      {"id twice",
       R"("id":"r2","status":"failed","prompt":"p","created_at_ms":1,"updated_at_ms":1,"event_count":0)",
       "duplicate field `id`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every text already begins with an id, so the case "id twice" only has to add a second one.
    const std::string text = std::string(R"({"id":"r1","session_id":"s1",)") + c.members + "}";
    std::string outcome;
    try {
      const auto s = json::from_text<RunSnapshot>(text, json::kRecordParse);
      // Holds for each case that reads: a null result_text and a missing one both give no value.
      EXPECT_FALSE(s.result_text.has_value());
    } catch (const json::Error& e) {
      outcome = e.what();
    }
    EXPECT_EQ(outcome.substr(0, std::string_view(c.outcome).size()), c.outcome);
    // The prefix check above says nothing when a case expects "", since zero characters of any
    // error also equal "". This line makes an unexpected error fail.
    EXPECT_EQ(outcome.empty(), std::string_view(c.outcome).empty()) << outcome;
  }
}

TEST(RunRecord, RoundTripsWithEvents) {
  // The keys stand in the order to_json writes them, which lets the result be compared as plain
  // text.
  const std::string text =
      std::string(R"({"snapshot":)") + kBareSnapshot +
      R"(,"events":[{"sequence":0,"timestamp_ms":1700000000000,"event":{"type":"turn_start","turn":1}}]})";
  const auto record = json::from_text<RunRecord>(text);
  ASSERT_EQ(record.events.size(), 1u);
  EXPECT_EQ(testing::record_text(record), text);
  // The array form of a record, with an empty event list that must be written back as [] and not
  // dropped.
  EXPECT_EQ(testing::record_text(json::from_text<RunRecord>(std::string("[") + kBareSnapshot + ",[]]")),
            std::string(R"({"snapshot":)") + kBareSnapshot + R"(,"events":[]})");
  // A run without events has to say so with an empty array; leaving the key out is an error.
  EXPECT_EQ(testing::read_error<RunRecord>(std::string(R"({"snapshot":)") + kBareSnapshot + "}"),
            "missing field `events`");
}

}  // namespace
}  // namespace nyx::runs
