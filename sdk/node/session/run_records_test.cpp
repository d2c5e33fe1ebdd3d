// The run records as hosts receive them: page cursors checked as the host
// gives them, records turned into sorted JSON values, active tools ordered.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json/parser.hpp"
#include "core/records/run_snapshot.hpp"
#include "sdk/node/js_failure.hpp"
#include "sdk/node/session/active_tool_order.hpp"
#include "sdk/node/session/event_page_request.hpp"
#include "sdk/node/session/run_record_values.hpp"

namespace nyx::node {
namespace {

// This is 2^53 - 1. Up to here each whole number has a double of its own, while 2^53 + 1 already
// rounds to 2^53, so a larger cursor could stand for two sequences.
constexpr double kMaxSafe = 9007199254740991.0;

// Turns the outcome into text so that one table can hold refusals and acceptances alike. The
// status is checked in here, which covers each refused case without a column for it.
std::string page_request_failure(std::optional<double> after, std::optional<double> limit) {
  try {
    EventPageRequest::from_numbers(after, limit);
  } catch (const JsException& e) {
    EXPECT_EQ(e.failure().status, kGenericFailure);
    return e.failure().reason;
  }
  return "accepted";
}

TEST(EventPageRequest, DefaultsAndTheLargestCursor) {
  const auto plain = EventPageRequest::from_numbers(std::nullopt, std::nullopt);
  EXPECT_EQ(plain.after_sequence, std::nullopt);
  EXPECT_EQ(plain.limit, 256u);
  // Both ends are inclusive: the largest cursor passes unchanged, and a limit of 0 stays 0 instead
  // of falling back to the default of 256.
  const auto edge = EventPageRequest::from_numbers(kMaxSafe, 0.0);
  EXPECT_EQ(edge.after_sequence, 9007199254740991u);
  EXPECT_EQ(edge.limit, 0u);
  // A large limit is taken as given; 1000000 is not cut down to some page maximum.
  EXPECT_EQ(EventPageRequest::from_numbers(std::nullopt, 1e6).limit, 1000000u);
}

TEST(EventPageRequest, RefusesWhatIsNoCountNamingTheArgument) {
  const std::string after = "afterSequence must be a non-negative integer";
  const std::string limit = "limit must be a non-negative integer";
  struct Case {
    std::optional<double> after, limit;
    std::string failure;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // kMaxSafe + 1 is exactly 2^53 and has a double, so that row tests the first refused value. NaN
  // is false in every ordering comparison, so a lone "less than zero" test would let it through.
  // -0.0 equals zero and therefore counts as a valid cursor.
  const std::vector<Case> cases = {
      {-1.0, std::nullopt, after},
      {1.5, std::nullopt, after},
      {std::nan(""), std::nullopt, after},
      {kMaxSafe + 1, std::nullopt, after},
      {inf, std::nullopt, after},
      {std::nullopt, -1.0, limit},
      {std::nullopt, 0.5, limit},
      {std::nullopt, -inf, limit},
      {-1.0, -1.0, after},  // cursor first
      {-0.0, 2.0, "accepted"},
  };
  for (const auto& c : cases) {
    // Here -7 only marks an absent argument in the failure message; it is never passed to the
    // function under test.
    SCOPED_TRACE(::testing::Message() << c.after.value_or(-7) << " " << c.limit.value_or(-7));
    EXPECT_EQ(page_request_failure(c.after, c.limit), c.failure);
  }
}

TEST(RunRecordValues, KeysSortedAbsentOptionalsLeftOutLargeCountsExact) {
  runs::RunSnapshot s;
  s.id = "run-1";
  s.session_id = "s";
  s.status = runs::RunStatus::Executing;
  s.prompt = "hi";
  // 2^60 + 1 cannot be held by a double, which would round it to 2^60. The comparison below
  // therefore holds only if the count stays an integer all the way.
  s.event_count = (std::uint64_t{1} << 60) + 1;
  const json::Value v = record_value(s);
  std::vector<std::string> keys;
  for (const auto& [key, value] : v.items()) keys.push_back(key);
  // The exact list checks two things at once: the order in which the keys are walked, and that the
  // unset result_text and error add no key, not even one holding null.
  EXPECT_EQ(keys, (std::vector<std::string>{"created_at_ms", "event_count", "id", "prompt", "session_id",
                                            "status", "updated_at_ms"}));
  EXPECT_EQ(v.at("status"), "executing");
  EXPECT_EQ(v.at("event_count").get<std::uint64_t>(), (std::uint64_t{1} << 60) + 1);

  // Setting one optional adds its own key alone; error is still missing afterwards.
  s.result_text = "done";
  EXPECT_EQ(record_value(s).at("result_text"), "done");
  EXPECT_FALSE(record_value(s).contains("error"));
}

TEST(RunRecordValues, AnUnreadableTextIsASerializationError) {
  try {
    // Two hundred arrays are opened and none is closed, so no reader can accept the text. The
    // failure has to arrive as a JsException and not as the parser's own exception type.
    record_text_value(std::string(200, '['));
    FAIL() << "read";
  } catch (const JsException& e) {
    EXPECT_EQ(e.failure().status, kGenericFailure);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The parser's wording after the prefix is left free.
    EXPECT_EQ(e.failure().reason.rfind("Serialization error: ", 0), 0u) << e.failure().reason;
  }
}

TEST(RunRecordValues, EventsCarryTheirRunAndPlace) {
  const std::vector<runs::RunEventRecord> records = {
      {5, 100, events::AgentEvent(events::TurnStart{1})},
      {6, 101, events::AgentEvent(events::TextDelta{"hi"})},
  };
  const json::Value v = run_event_values(records, "run-1", "s1");
  // An assertion that stops the test, because the lines below index elements 0 and 1.
  ASSERT_EQ(v.size(), 2u);
  // Sequence and timestamp come from the record, run and session ids from the call's arguments.
  // Comparing the whole value also catches any extra key.
  EXPECT_EQ(v[0],
            json::parse(R"({"metadata":{"run_id":"run-1","sequence":5,"session_id":"s1","timestamp_ms":100},)"
                        R"("payload":{"turn":1},"type":"turn_start","version":1})"));
  EXPECT_EQ(v[1].at("type"), "text_delta");
  EXPECT_EQ(v[1].at("metadata").at("sequence"), 6);
  // No records give an empty array, not null, so a host can loop over the result without a check.
  EXPECT_EQ(run_event_values({}, "run-1", "s1"), json::Value::array());
}

TEST(ActiveToolOrder, ByStartThenByIdBytes) {
  // Three tools share start 10 and two share start 20, so the start decides between the groups and
  // the id within them. Compared as signed chars, 0xC3 would be negative and would come before
  // "Z".
  std::vector<runs::ActiveToolSnapshot> tools = {
      {"b", "read", 20}, {"\xc3\xa9", "grep", 10}, {"z", "bash", 10}, {"a", "write", 20}, {"Z", "ls", 10},
  };
  sort_active_tools(tools);
  std::vector<std::string> ids;
  for (const auto& t : tools) ids.push_back(t.id);
  // Bytes compare unsigned: the two-byte "é" comes after "z".
  EXPECT_EQ(ids, (std::vector<std::string>{"Z", "z", "\xc3\xa9", "a", "b"}));
}

}  // namespace
}  // namespace nyx::node
