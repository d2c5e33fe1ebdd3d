/*
 * Pins down how an event record is read and how its size is measured. The first test sends texts
 * through from_text and compares either the record written back or the error message. The second
 * compares the computed size with the length of the text that to_json really produces.
 */
#include "core/records/run_event_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "base/json/error.hpp"
#include "testing/json_record.hpp"

namespace nyx::runs {
namespace {

TEST(RunEventRecord, Reading) {
  struct Case {
    const char* name;
    const char* input;
    const char* outcome;  // the record written back, or the error
  };
  // Every readable case must end in this one text, so key order, an extra key and the array forms
  // may leave no trace in the result.
  const char* written = R"({"sequence":1,"timestamp_ms":2,"event":{"type":"error","message":"m"}})";
  const Case cases[] = {
      {"object", R"({"event":{"message":"m","type":"error"},"timestamp_ms":2,"extra":0,"sequence":1})",
       written},
      {"array", R"([1,2,{"type":"error","message":"m"}])", written},
      {"array with an array event", R"([1,2,["error","m"]])", written},
      {"sequence and event missing", R"({"timestamp_ms":2})", "missing field `sequence`"},
      {"event missing", R"({"sequence":1,"timestamp_ms":2})", "missing field `event`"},
      {"a bad event fails before a missing member is named", R"({"event":{"type":"nope"}})",
       "unknown variant `nope`, expected one of `agent_start`"},
      {"two elements", "[1,2]", "invalid length 2, expected struct RunEventRecord with 3 elements"},
      {"four elements", R"([1,2,["error","m"],4])", "invalid length 4, expected 3 elements in sequence"},
      {"sequence twice", R"({"sequence":1,"sequence":1})", "duplicate field `sequence`"},
      {"negative sequence", R"({"sequence":-1,"timestamp_ms":2,"event":["error","m"]})",
       "invalid value: integer `-1`, expected u64"},
      {"not a record", "true", "invalid type: boolean `true`, expected struct RunEventRecord"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcome;
    try {
      outcome = testing::record_text(RunEventRecord::from_text(c.input));
    } catch (const json::Error& e) {
      outcome = e.what();
    }
    // Only as much of the outcome is compared as the case gives, because the unknown-variant
    // message goes on past `agent_start`.
    EXPECT_EQ(outcome.substr(0, std::string_view(c.outcome).size()), c.outcome);
  }
  // from_text calls the shared reader directly, so from_json needs this check of its own.
  EXPECT_EQ(RunEventRecord::from_json(json::parse(written)), RunEventRecord::from_text(written));
}

TEST(RunEventRecord, TheMeasureIsTheWrittenLength) {
  namespace ev = events;
  // Values on both sides of a change in digit count: 9 and 10, 99 and 100. The counter drops four
  // digits a round, so 1700000000000 becomes 170000000, 17000, then 1, and its count goes 1, 5, 9,
  // 13. The largest value has 20 digits.
  const std::uint64_t numbers[] = {
      0, 9, 10, 99, 100, 1700000000000, std::numeric_limits<std::uint64_t>::max()};
  // Quotes, tabs, newlines and control bytes take more room in JSON than in memory; the text with
  // invalid UTF-8 checks that counter and writer treat such bytes alike.
  const events::AgentEvent kinds[] = {
      ev::TextDelta{""},
      ev::TextDelta{"a \"quoted\" tab\t and a line\n, naïve 日本語 →"},
      ev::TextDelta{std::string("bad \xff\xfe utf-8 \x01 control")},
      ev::ReasoningDelta{"thinking"},
      ev::TurnStart{1},
      ev::ToolStart{"call_1", "read"},
      ev::End{.text = "done"},
  };
  for (const auto& event : kinds) {
    for (const auto sequence : numbers) {
      for (const auto timestamp : numbers) {
        const RunEventRecord record{sequence, timestamp, event};
        std::string text;
        json::Writer w(text);
        record.to_json(w);
        // A measurement that throws comes back as the largest uint64, so it shows up here as a
        // mismatch.
        EXPECT_EQ(serialized_event_record_len(record), text.size()) << text;
      }
    }
  }
}

}  // namespace
}  // namespace nyx::runs
