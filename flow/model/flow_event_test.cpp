/*
 * Checks the text form of flow events: that lines survive reading and writing unchanged, which
 * deviations are accepted and how they are normalized, and which errors the others give, down to
 * the column. Most tests wrap an event's text in a fixed envelope with envelope_line, so expected
 * columns depend on the exact length of that envelope. One test also runs the value reader on the
 * same lines and compares its errors with those of the line reader.
 */
#include "flow/model/flow_event.hpp"

#include <gtest/gtest.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"

namespace nyx::flow {
namespace {

using E = FlowEvent;

// Already lower case and hyphenated, so reading leaves it as it is and lines can be compared byte
// for byte.
constexpr const char* kId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

// Puts 128 characters in front of the event and one brace behind it. An expected column minus 128
// is therefore a position within the event; changing the id, the time or the run id to another
// length shifts those columns.
std::string envelope_line(std::string_view event) {
  return std::string(R"({"run_id":"r1","sequence":7,"event_id":")") + kId +
         R"(","timestamp":"2025-03-01T12:00:05.001500Z","event":)" + std::string(event) + "}";
}

// Gives a fixed text for a line that is accepted, so that a missing error shows up as a readable
// mismatch in the caller's comparison.
std::string error_reading(std::string_view line) {
  try {
    FlowEventEnvelope::from_line(line);
    return "no error";
  } catch (const json::Error& e) {
    return e.what();
  }
}

// Each kind's line as written: read back it gives an equal envelope, and
// written again the same bytes.
TEST(FlowEventEnvelope, LinesReadBackAndWriteAgainByteForByte) {
  // Each text has to be in the exact form the writer gives: the tag first, fields in declared
  // order, keys inside plain values sorted, absent optionals as null. The attempt 4294967295 is
  // the greatest a 32-bit number holds, and the times cover no fraction and nine digits of it.
  const char* events[] = {
      R"({"type":"run_created","spec":{"name":"wf","version":"1","runtime":{"kind":"native_ts","entrypoint":"m.js","export_name":"run"}},"input":{"a":[1,2.5,"x"],"b":null}})",
      R"({"type":"run_started"})",
      R"({"type":"run_completed","output":{"a":{"b":false,"y":true},"z":1}})",
      R"({"type":"run_failed","error":"line one\nline \"two\""})",
      R"({"type":"run_cancelled","reason":null})",
      R"({"type":"run_cancelled","reason":"user"})",
      R"({"type":"step_created","step_id":"s1","step_name":"fetch","input":null,"retry":{"max_attempts":3,"delay_ms":0}})",
      R"({"type":"step_created","step_id":"s1","step_name":"fetch","input":[],"retry":{"max_attempts":1,"delay_ms":9,"on_exhausted":"continue_workflow"}})",
      R"({"type":"step_started","step_id":"s1","attempt":4294967295})",
      R"({"type":"step_completed","step_id":"s1","output":"é/\u0001"})",
      R"({"type":"step_retrying","step_id":"s1","attempt":1,"error":"boom","retry_after":null})",
      R"({"type":"step_retrying","step_id":"s1","attempt":1,"error":"boom","retry_after":"2025-03-01T12:00:06Z"})",
      R"({"type":"step_failed","step_id":"s1","attempt":3,"error":"boom"})",
      R"({"type":"wait_created","wait_id":"w","resume_at":"2025-03-01T12:00:05.123456789Z"})",
      R"({"type":"wait_completed","wait_id":"w"})",
      R"({"type":"hook_created","hook_id":"h","token":"t","metadata":{"k":"v"}})",
      R"({"type":"hook_received","hook_id":"h","payload":-12})",
      R"({"type":"hook_disposed","hook_id":"h"})",
  };
  for (const char* event : events) {
    const auto line = envelope_line(event);
    const auto envelope = FlowEventEnvelope::from_line(line);
    EXPECT_EQ(envelope.to_line(), line);
    EXPECT_EQ(FlowEventEnvelope::from_line(envelope.to_line()), envelope);
    // The run_failed text with a line break is the one that matters here: an unescaped break would
    // split the record in two in a log file.
    EXPECT_EQ(envelope.to_line().find('\n'), std::string::npos);
    // The value form holds the same members.
    EXPECT_EQ(json::to_string(envelope.to_value()), json::to_string(json::parse(line))) << event;
  }
  // Relies on run_created being the first entry of the list above.
  const auto created = FlowEventEnvelope::from_line(envelope_line(events[0]));
  EXPECT_EQ(created.run_id, "r1");
  EXPECT_EQ(created.sequence, 7u);
  EXPECT_EQ(created.event_id, kId);
  // The fraction .001500 of a second is 1,500 microseconds, held as 1,500,000 nanoseconds beside
  // the whole seconds.
  EXPECT_EQ(created.timestamp.nanos, 1'500'000u);
  EXPECT_EQ(created.event.dotted_name(), "flow.run.created");
}

TEST(FlowEventEnvelope, ReadsDefaultsAndIgnoresUnknownKeys) {
  struct Case {
    const char* line_event;
    const char* written;
  };
  // Pairs an event as given with the same event as written back. Both go into the same envelope,
  // so a difference can only come from the event.
  const Case cases[] = {
      // A missing reason is no reason; written back as null.
      {R"({"type":"run_cancelled"})", R"({"type":"run_cancelled","reason":null})"},
      {R"({"type":"step_retrying","step_id":"s","attempt":2,"error":"e"})",
       R"({"type":"step_retrying","step_id":"s","attempt":2,"error":"e","retry_after":null})"},
      {R"({"type":"step_created","step_id":"s","step_name":"n","input":1})",
       R"({"type":"step_created","step_id":"s","step_name":"n","input":1,"retry":{"max_attempts":3,"delay_ms":0}})"},
      {R"({"x":1,"type":"run_started","output":5})", R"({"type":"run_started"})"},
      // A key repeated inside a plain value keeps the last.
      {R"({"type":"run_completed","output":{"a":1,"a":2}})", R"({"type":"run_completed","output":{"a":2}})"},
      // Objects inside values are written with their keys in order.
      {R"({"type":"hook_received","hook_id":"h","payload":{"z":1,"a":{"y":2,"b":3}}})",
       R"({"type":"hook_received","hook_id":"h","payload":{"a":{"b":3,"y":2},"z":1}})"},
  };
  for (const auto& c : cases) {
    const auto e = FlowEventEnvelope::from_line(envelope_line(c.line_event));
    EXPECT_EQ(e.to_line(), envelope_line(c.written)) << c.line_event;
  }
  // An extra envelope key is ignored; an upper-case event id is kept lower case.
  std::string line = envelope_line(R"({"type":"run_started"})");
  // Position 1 is right behind the opening brace, so the unknown key comes first and its nested
  // value has to be skipped before the known ones are reached.
  line.insert(1, R"("extra":{"deep":[1]},)");
  std::string upper = line;
  // Only the first group of the id is changed, and the replacement has the same 8 characters in
  // upper case.
  upper.replace(upper.find(kId), 8, "1B4E28BA");
  EXPECT_EQ(FlowEventEnvelope::from_line(upper).to_line(), envelope_line(R"({"type":"run_started"})"));
}

TEST(FlowEventEnvelope, RefusesWithTheReadersTexts) {
  struct Case {
    std::string line;
    const char* error;
  };
  // The column counts the characters read so far. The hook_created event has 49, so its missing
  // field is reported at 128 + 49 + 1 = 178, after the envelope's brace. The unknown kind
  // run_paused ends 20 characters into its event, hence 148. The attempt 4294967296 is one more
  // than a 32-bit number can hold.
  const Case cases[] = {
      {envelope_line(R"({"type":"hook_created","hook_id":"h","token":"t"})"),
       "missing field `metadata` at line 1 column 178"},
      {envelope_line(R"({"type":"run_paused"})"),
       "unknown variant `run_paused`, expected one of `run_created`, `run_started`, `run_completed`, "
       "`run_failed`, "
       "`run_cancelled`, `step_created`, `step_started`, `step_completed`, `step_retrying`, `step_failed`, "
       "`wait_created`, `wait_completed`, `hook_created`, `hook_received`, `hook_disposed` at line 1 column "
       "148"},
      {envelope_line(R"({"hook_id":"h"})"), "missing field `type` at line 1 column 143"},
      {envelope_line(R"({"type":"step_started","step_id":"s","attempt":4294967296})"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 187"},
      {envelope_line(R"({"type":"step_started","step_id":"s","attempt":"1"})"),
       "invalid type: string \"1\", expected u32 at line 1 column 180"},
      {envelope_line(R"({"type":"step_failed","step_id":"s","attempt":1,"error":"a","error":"b"})"),
       "duplicate field `error` at line 1 column 201"},
      {envelope_line(R"({"type":"run_started","type":"run_started"})"),
       "duplicate field `type` at line 1 column 156"},
      {envelope_line(R"({"type":"run_completed","output":1,"output":{"a":1}})"),
       "duplicate field `output` at line 1 column 181"},
      {envelope_line(R"([1])"),
       "invalid type: sequence, expected internally tagged enum FlowEvent at line 1 column 128"},
      {R"({"run_id":"r1","sequence":1,"timestamp":"2025-03-01T12:00:05Z","event":{"type":"run_started"}})",
       "missing field `event_id` at line 1 column 94"},
      {R"({"run_id":"r1","sequence":1,"event_id":"nope","timestamp":"2025-03-01T12:00:05Z","event":{"type":"run_started"}})",
       "invalid value: string \"nope\", expected UUID at line 1 column 45"},
      {R"({"run_id":"r1","sequence":-1,"event_id":"x","timestamp":"x","event":{}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 28"},
      // Every failure names where reading stopped: the end of the line for
      // the event's fields, the tag for its kind, a repeated key's end.
      {R"({"run_id":"r1","sequence":1)", "EOF while parsing an object at line 1 column 27"},
      {R"({"run_id":"r1","run_id":"r2"})", "duplicate field `run_id` at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_reading(c.line), c.error) << c.line;
}

// A line's data errors name where reading stopped, members in any order and
// over several lines; the value reader gives the same reasons bare.
TEST(FlowEventEnvelope, PlacesDataErrorsWhereReadingStopped) {
  const std::string id = std::string("\"event_id\":\"") + kId + "\"";
  // The members other than the event, without braces, so that a case can put the event in front of
  // them and show that reading stops before they are reached.
  const std::string rest = R"("run_id":"r1","sequence":1,)" + id + R"(,"timestamp":"2025-03-01T12:00:05Z")";
  struct Case {
    std::string line;
    std::string reason;
    const char* at;
  };
  // Each line has a single fault. The line reader goes by the order of the text and the value
  // reader by a fixed order, so with two faults they could report different ones and the
  // comparison at the end would fail.
  const Case cases[] = {
      // At the envelope's closing brace.
      {"{\"run_id\":\"r1\",\n\"sequence\":1,\"timestamp\":\"2025-03-01T12:00:05Z\",\n"
       "\"event\":{\"type\":\"run_started\"}}",
       "missing field `event_id`", " at line 3 column 31"},
      // After the tag, though the envelope goes on.
      {R"({"event":{"type":"nope"},)" + rest + "}", "unknown variant `nope`, expected one of `run_created`",
       " at line 1 column 23"},
      // After the event and the white space behind it.
      {R"({"event":{"type":"run_failed","error":"a","error":"b"} ,)" + rest + "}", "duplicate field `error`",
       " at line 1 column 55"},
      // After a mistyped value, before a container where a text is due.
      {"{\"sequence\":1,\n  \"run_id\":5," + id +
           R"(,"timestamp":"2025-03-01T12:00:05Z","event":{"type":"run_started"}})",
       "invalid type: integer `5`, expected a string", " at line 2 column 12"},
      {"{\"run_id\":[\"r1\"],\"sequence\":1," + id +
           R"(,"timestamp":"2025-03-01T12:00:05Z","event":{"type":"run_started"}})",
       "invalid type: sequence, expected a string", " at line 1 column 10"},
  };
  for (const auto& c : cases) {
    const std::string error = error_reading(c.line);
    // Only the start and the end are compared here, because the error for an unknown kind goes on
    // to list the known names.
    EXPECT_TRUE(error.starts_with(c.reason) && error.ends_with(c.at)) << error;
    // Stays empty if the value reader accepts the line, which makes the comparison below fail.
    std::string bare;
    try {
      // Parsed with the record options so that a repeated field such as "error" is still noticed
      // by from_json.
      FlowEventEnvelope::from_json(json::parse(c.line, json::kRecordParse));
    } catch (const json::Error& e) {
      bare = e.what();
    }
    // Compares the whole text, including the part that the check above leaves open: the two
    // readers may differ in the position only.
    EXPECT_EQ(error, bare + c.at) << c.line;
  }
}

TEST(FlowEvent, WritesAbsentOptionalsAsNullAndEscapesLineBreaks) {
  struct Case {
    FlowEvent event;
    const char* text;
  };
  // Built in code rather than read from text, so this covers the writer on its own. The time
  // 1,740,830,405 is in seconds since 1970 and stands for 12:00:05 UTC on 1 March 2025; with zero
  // nanoseconds no fraction is written.
  const Case cases[] = {
      {E::RunCancelled{}, R"({"type":"run_cancelled","reason":null})"},
      {E::StepRetrying{"s", 1, "e", std::nullopt},
       R"({"type":"step_retrying","step_id":"s","attempt":1,"error":"e","retry_after":null})"},
      {E::RunFailed{"a\nb\r"}, R"({"type":"run_failed","error":"a\nb\r"})"},
      {E::WaitCreated{"w", FlowTime{1'740'830'405, 0}},
       R"({"type":"wait_created","wait_id":"w","resume_at":"2025-03-01T12:00:05Z"})"},
  };
  for (const auto& c : cases) {
    std::string out;
    json::Writer w(out);
    c.event.to_json(w);
    EXPECT_EQ(out, c.text);
    // Reading the text again has to give an equal event, so a null must come back as an absent
    // optional and an escaped line break as the character itself.
    EXPECT_EQ(FlowEvent::from_json(json::parse(out)), c.event);
  }
}

}  // namespace
}  // namespace nyx::flow
