/*
 * Pins the text format of the two storage files and the rules for reading them. Exact strings fix
 * layout, key order and timestamp digits, round trips show that nothing is lost, and a table of
 * small inputs separates what is read from what is refused. A failure here means that files
 * already on disk may no longer load or may be rewritten differently.
 */
#include "lane/stored_records.hpp"

#include <gtest/gtest.h>

#include "base/time/rfc3339.hpp"

namespace nyx::lane {
namespace {

TEST(StoredRecordsTest, EmptyFilesAreABareArray) {
  EXPECT_EQ(write_commands_file({}), "[]");
  EXPECT_EQ(write_dead_letters_file({}), "[]");
}

TEST(StoredRecordsTest, CommandFileLayoutKeyOrderAndTimestamps) {
  StoredCommand whole{.id = "a",
                      .command_type = "tool",
                      .lane_id = "query",
                      .payload = json::Value::object(),
                      .retry_count = 0,
                      .created_at = time::parse_rfc3339("2025-03-01T12:00:05Z"),
                      .last_attempt_at = std::nullopt};
  StoredCommand fraction = whole;
  fraction.id = "b";
  // The keys are given as z, a and expected as a, z: payload keys come out sorted, not in
  // insertion order.
  fraction.payload = json::Value{{"z", 1}, {"a", "x"}};
  fraction.retry_count = 2;
  fraction.created_at = time::parse_rfc3339("2025-03-01T12:00:05.250Z");
  // Covers two rules at once: 14:00 at +02:00 is written as 12:00 with a Z, and the fraction keeps
  // six digits where .250 above keeps three.
  fraction.last_attempt_at = time::parse_rfc3339("2025-03-01T14:00:05.000250+02:00");
  EXPECT_EQ(write_commands_file({whole, fraction}),
            R"([
  {
    "id": "a",
    "command_type": "tool",
    "lane_id": "query",
    "payload": {},
    "retry_count": 0,
    "created_at": "2025-03-01T12:00:05Z",
    "last_attempt_at": null
  },
  {
    "id": "b",
    "command_type": "tool",
    "lane_id": "query",
    "payload": {
      "a": "x",
      "z": 1
    },
    "retry_count": 2,
    "created_at": "2025-03-01T12:00:05.250Z",
    "last_attempt_at": "2025-03-01T12:00:05.000250Z"
  }
])");
  // Equality holds although the offset is gone from the text, since the same instant is read back.
  EXPECT_EQ(read_commands_file(write_commands_file({whole, fraction})), (std::vector{whole, fraction}));
}

TEST(StoredRecordsTest, DeadLetterFileRoundTrips) {
  // Positional values, so they must follow the member order of StoredDeadLetter. The nine-digit
  // fraction checks that nanoseconds survive.
  StoredDeadLetter d{"c1",    "tool",
                     "skill", "Command timed out after 1.5s",
                     4,       time::parse_rfc3339("2025-03-01T12:00:05.123456789Z")};
  const auto text = write_dead_letters_file({d});
  EXPECT_NE(text.find(R"("failed_at": "2025-03-01T12:00:05.123456789Z")"), std::string::npos) << text;
  EXPECT_EQ(read_dead_letters_file(text), std::vector{d});
}

TEST(StoredRecordsTest, ReadingRules) {
  // Left without its closing brace so that each case can append further keys before closing the
  // object. The array payload shows that a payload need not be an object.
  const std::string ok = R"({"id":"a","command_type":"t","lane_id":"l","payload":[1],"retry_count":1,)"
                         R"("created_at":"2025-03-01T12:00:00Z")";
  struct Case {
    std::string text;
    bool reads;
  };
  // The two long cases sit just outside the unsigned 32-bit range of retry_count: 4294967296 is
  // 2^32, one above the largest value, and -1 is one below zero. The last case is an object where
  // an array is expected.
  const Case cases[] = {
      {"[]", true},
      {"[" + ok + "}]", true},
      {"[" + ok + R"(,"last_attempt_at":null}])", true},
      {"[" + ok + R"(,"extra":{"k":1},"extra":2}])", true},
      {"[" + ok + R"(,"retry_count":2}])", false},  // a known key twice
      {R"([{"id":"a","command_type":"t","lane_id":"l","payload":{},"retry_count":0}])",
       false},                      // no created_at
      {"[" + ok + "}, 5]", false},  // one bad element spoils the file
      {R"([{"id":"a","command_type":"t","lane_id":"l","payload":{},"retry_count":4294967296,"created_at":"2025-03-01T12:00:00Z"}])",
       false},
      {R"([{"id":"a","command_type":"t","lane_id":"l","payload":{},"retry_count":-1,"created_at":"2025-03-01T12:00:00Z"}])",
       false},
      {R"({"id":"a"})", false},
  };
  for (const auto& c : cases) {
    if (c.reads) {
      EXPECT_NO_THROW(read_commands_file(c.text)) << c.text;
    } else {
      EXPECT_ANY_THROW(read_commands_file(c.text)) << c.text;
    }
  }
  auto read = read_commands_file("[" + ok + R"(,"last_attempt_at":"2025-03-01T13:00:00+01:00"}])");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].last_attempt_at, time::parse_rfc3339("2025-03-01T12:00:00Z"));
  EXPECT_EQ(read[0].payload, json::Value::array({1}));
}

}  // namespace
}  // namespace nyx::lane
