/*
 * Pins down the JSON form of the queue settings and the mapping from tool names to lanes. Two
 * helpers carry most of the checks: one parses text into a config, the other writes a config to
 * text, and the results are compared as whole texts, whole configs or single fields. Refusals are
 * compared by their full message, so the reader's wording is held fixed along with its behaviour.
 */
#include "core/config/session_queue_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "testing/json_record.hpp"

namespace nyx::queue {
namespace {

SessionQueueConfig read(std::string_view text) { return SessionQueueConfig::from_json(json::parse(text)); }

// The writer is built over `out`, so the text collects there while the config writes itself.
std::string write(const SessionQueueConfig& c) {
  std::string out;
  json::Writer w(out);
  c.to_json(w);
  return out;
}

// Matching is on the exact tool name: a capital, a trailing space or a longer name with the same
// start falls to Execute, as does the empty name.
TEST(SessionLane, FromToolName) {
  struct Case {
    const char* tool;
    SessionLane lane;
  };
  const Case cases[] = {
      {"read", SessionLane::Query},
      {"Read", SessionLane::Execute},
      {"read ", SessionLane::Execute},
      {"read_file", SessionLane::Execute},
      {"code_navigation", SessionLane::Query},
      {"code_diagnostics", SessionLane::Query},
      {"code_symbols", SessionLane::Query},
      {"code_search", SessionLane::Execute},
      {"web_search", SessionLane::Query},
      {"list_files", SessionLane::Query},
      {"bash", SessionLane::Execute},
      {"write", SessionLane::Execute},
      {"", SessionLane::Execute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    EXPECT_EQ(lane_from_tool_name(c.tool), c.lane);
  }
  // The ids are not the enumerator names. JSON lane keys use the enumerator names instead, which
  // is why `Prompt` is refused as a key further down.
  EXPECT_EQ(lane_id(SessionLane::Execute), "skill");
  EXPECT_EQ(lane_id(SessionLane::Generate), "prompt");
}

TEST(SessionQueueConfig, DefaultsDifferFromAbsentKeys) {
  SessionQueueConfig d;
  auto text = write(d);
  EXPECT_EQ(
      text,
      R"({"controlMaxConcurrency":2,"queryMaxConcurrency":4,"executeMaxConcurrency":2,)"
      R"("generateMaxConcurrency":1,"laneHandlers":{},"enableDlq":false,"dlqMaxSize":null,)"
      R"("enableMetrics":false,"enableAlerts":false,"defaultTimeoutMs":null,"storagePath":null,)"
      R"("retryPolicy":null,"rateLimit":null,"priorityBoost":null,"pressureThreshold":null,"laneTimeouts":{}})");
  // Holds only because the writer puts down every key: if it left out `controlMaxConcurrency` for
  // being at its default of 2, the value would read back as 4.
  EXPECT_EQ(read(text), d);

  auto empty = read("{}");
  EXPECT_EQ(empty.control_max_concurrency, 4u);
  EXPECT_EQ(empty.query_max_concurrency, 12u);
  EXPECT_EQ(empty.execute_max_concurrency, 4u);
  EXPECT_EQ(empty.generate_max_concurrency, 2u);
  EXPECT_TRUE(empty.lane_handlers.empty());
  EXPECT_FALSE(empty.enable_dlq || empty.enable_metrics || empty.enable_alerts);
  EXPECT_FALSE(empty.dlq_max_size || empty.storage_path || empty.retry_policy);
}

TEST(SessionQueueConfig, FullRecordRoundTrips) {
  SessionQueueConfig c;
  c.lane_handlers[SessionLane::Query] = {TaskHandlerMode::External, 5000};
  c.lane_handlers[SessionLane::Generate] = {TaskHandlerMode::Hybrid, 1};
  c.enable_dlq = true;
  c.dlq_max_size = 10;
  c.default_timeout_ms = 30000;
  c.storage_path = "/tmp/q";
  c.retry_policy = RetryPolicyConfig{"exponential", 5, 200, 50};
  // An optional that is absent inside a present record must also come back absent.
  c.rate_limit = RateLimitConfig{"per_second", std::nullopt};
  c.priority_boost = PriorityBoostConfig{"standard", 300000};
  c.pressure_threshold = 7;
  c.lane_timeouts[SessionLane::Control] = 100;
  auto text = write(c);
  // The lanes come out with Query before Generate, so they are not sorted by name.
  EXPECT_NE(text.find(R"("laneHandlers":{"Query":{"mode":"External","timeout_ms":5000},)"
                      R"("Generate":{"mode":"Hybrid","timeout_ms":1}})"),
            std::string::npos)
      << text;
  EXPECT_EQ(read(text), c);

  EXPECT_EQ(c.handler_config(SessionLane::Query), (LaneHandlerConfig{TaskHandlerMode::External, 5000}));
  // Execute has no entry in `lane_handlers`, so this checks the fallback.
  EXPECT_EQ(c.handler_config(SessionLane::Execute), (LaneHandlerConfig{TaskHandlerMode::Internal, 60000}));
}

TEST(SessionQueueConfig, ReaderRules) {
  // Unknown keys are skipped at both levels, `x` inside the handler and `unknown` at the top, and
  // an explicit null for an optional field reads as absent.
  auto c = read(R"({"laneHandlers":{"Query":{"mode":"External","timeout_ms":5000,"x":1}},"unknown":[1],
                   "dlqMaxSize":null,"retryPolicy":{"strategy":"fixed"},"laneTimeouts":{"Execute":9}})");
  EXPECT_EQ(c.handler_config(SessionLane::Query), (LaneHandlerConfig{TaskHandlerMode::External, 5000}));
  EXPECT_FALSE(c.dlq_max_size.has_value());
  // Only `strategy` is given; the 3 retries and the delay of 100 ms are the values a record built
  // in code starts with.
  EXPECT_EQ(c.retry_policy, (RetryPolicyConfig{"fixed", 3, 100, std::nullopt}));
  EXPECT_EQ(c.lane_timeouts, (std::map<SessionLane, std::uint64_t>{{SessionLane::Execute, 9}}));

  struct Case {
    const char* text;
    const char* message;
  };
  // A misspelt key is skipped as unknown, so `timeoutMs` fails because `timeout_ms` is missing,
  // not because of the wrong key itself. 4294967296 is 2^32, one more than the 32-bit
  // `max_retries` can hold.
  const Case errors[] = {
      {R"({"laneHandlers":{"Query":{"mode":"External","timeoutMs":5000}}})", "missing field `timeout_ms`"},
      {R"({"laneHandlers":{"Query":{"timeout_ms":5000}}})", "missing field `mode`"},
      {R"({"laneHandlers":{"query":{"mode":"External","timeout_ms":1}}})",
       "unknown variant `query`, expected one of `Control`, `Query`, `Execute`, `Generate`"},
      {R"({"laneHandlers":{"Query":{"mode":"external","timeout_ms":1}}})",
       "unknown variant `external`, expected one of `Internal`, `External`, `Hybrid`"},
      {R"({"laneTimeouts":{"Prompt":1}})",
       "unknown variant `Prompt`, expected one of `Control`, `Query`, `Execute`, `Generate`"},
      {R"({"laneTimeouts":[1]})", "invalid type: sequence, expected a map"},
      {R"({"retryPolicy":{}})", "missing field `strategy`"},
      {R"({"rateLimit":{"maxOperations":1}})", "missing field `limitType`"},
      {R"({"enableDlq":null})", "invalid type: null, expected a boolean"},
      {R"({"queryMaxConcurrency":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"queryMaxConcurrency":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"controlMaxConcurrency":null})", "invalid type: null, expected u64"},
      {R"({"retryPolicy":{"strategy":"x","maxRetries":4294967296}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"storagePath":3})", "invalid type: integer `3`, expected a string"},
      {R"("queue")", R"(invalid type: string "queue", expected struct SessionQueueConfig)"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.text);
    EXPECT_EQ(nyx::testing::read_error<SessionQueueConfig>(e.text), e.message);
  }
}

TEST(SessionQueueConfig, ArrayFormTakesValuesInFieldOrder) {
  // Trailing values may be left out: every key of the record may be.
  auto c = read(R"([1, 2, 3, 4, {"Execute": ["Hybrid", 7]}, true, null, false, true, 1500])");
  // The text gives the first ten fields by position: `null` is `dlq_max_size`, the `false` after
  // it is `enable_metrics`, and 1500 is `default_timeout_ms`. The handler inside is in array form
  // too. Fields not set here are expected at their defaults.
  SessionQueueConfig want;
  want.control_max_concurrency = 1;
  want.query_max_concurrency = 2;
  want.execute_max_concurrency = 3;
  want.generate_max_concurrency = 4;
  want.lane_handlers[SessionLane::Execute] = {TaskHandlerMode::Hybrid, 7};
  want.enable_dlq = true;
  want.enable_alerts = true;
  want.default_timeout_ms = 1500;
  EXPECT_EQ(c, want);
  // Positions left out take the values of absent keys, 4, 12, 4 and 2, and not those of a config
  // built in code.
  EXPECT_EQ(read("[]"), read("{}"));
  // All sixteen positions are filled here; the threshold is the fifteenth.
  EXPECT_EQ(
      read(R"([4, 12, 4, 2, {}, false, null, false, false, null, "/q", null, null, null, 9, {"Query": 1}])")
          .pressure_threshold,
      9u);

  // Both keys of a handler are required, so its array must have exactly two elements. The last row
  // has seventeen values for sixteen fields.
  const std::pair<const char*, const char*> errors[] = {
      {R"({"laneHandlers":{"Query":["External"]}})",
       "invalid length 1, expected struct LaneHandlerConfig with 2 elements"},
      {R"({"laneHandlers":{"Query":["External", 1, 2]}})",
       "invalid length 3, expected fewer elements in array"},
      {R"([1, 2, 3, 4, {}, false, null, false, false, null, null, null, null, null, null, {}, 0])",
       "invalid length 17, expected fewer elements in array"},
  };
  for (const auto& [text, message] : errors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(nyx::testing::read_error<SessionQueueConfig>(text), message);
  }
}

}  // namespace
}  // namespace nyx::queue
