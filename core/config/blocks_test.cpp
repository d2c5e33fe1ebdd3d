/*
 * Checks how configuration text becomes queue, MCP server, memory and auto-delegation records, and
 * how the last of these goes to and from JSON. The block tests parse a piece of text with
 * single_block, pass it to the matching parse function and compare fields or whole records with
 * expected values. The error tables compare full messages, which fixes their wording. Braced
 * expected records follow the field order of their structs.
 */
#include "core/config/blocks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json/parser.hpp"
#include "config-language/parser.hpp"
#include "core/error/code_error.hpp"
#include "testing/qon_block.hpp"

namespace nyx::config {
namespace {

using queue::LaneHandlerConfig;
using queue::SessionLane;
using queue::TaskHandlerMode;

// Runs f and returns the message of the CodeError it throws, after checking its kind. If nothing
// is thrown, the returned marker matches no expected message, so the caller's comparison fails; an
// exception of another type passes through and fails the test.
template <class F>
std::string config_error(F&& f) {
  try {
    f();
  } catch (const error::CodeError& e) {
    EXPECT_EQ(e.kind(), error::CodeError::Kind::Config);
    return e.message();
  }
  return "<no error>";
}

// The lane names vary in case, and the modes cover a padded value, an unknown one (`ext`) and an
// empty one, the last two of which read as Internal. Both timeout spellings appear: `timeoutMs =
// 10` for query and `timeout_ms` for the others.
TEST(QueueBlock, LaneHandlersFromNestedBlocks) {
  auto q = parse_queue_block(nyx::testing::single_block(R"(queue {
    query_max_concurrency = 3
    enable_dlq = true
    lane_handlers {
      EXECUTE { mode = " External ", timeout_ms = 5000 }
      query { mode = "hybrid", timeoutMs = 10 }
      control { mode = "ext", timeout_ms = 1 }
      generate { mode = "", timeout_ms = 2 }
      prompt { mode = "external", timeout_ms = 3 }
    }
    lane_timeouts = { QUERY = 100, prompt = 5, " Execute " = 7 }
  })"));
  EXPECT_EQ(q.query_max_concurrency, 3u);
  EXPECT_EQ(q.control_max_concurrency, 4u);  // the reader's value for an absent key
  EXPECT_TRUE(q.enable_dlq);
  EXPECT_EQ(q.handler_config(SessionLane::Execute), (LaneHandlerConfig{TaskHandlerMode::External, 5000}));
  EXPECT_EQ(q.handler_config(SessionLane::Query), (LaneHandlerConfig{TaskHandlerMode::Hybrid, 10}));
  EXPECT_EQ(q.handler_config(SessionLane::Control), (LaneHandlerConfig{TaskHandlerMode::Internal, 1}));
  EXPECT_EQ(q.handler_config(SessionLane::Generate), (LaneHandlerConfig{TaskHandlerMode::Internal, 2}));
  // Five handlers are written but `prompt` names no lane, which leaves four.
  EXPECT_EQ(q.lane_handlers.size(), 4u);
  // The quoted key is dropped by the parser, "prompt" by the lane rule.
  EXPECT_EQ(q.lane_timeouts, (std::map<SessionLane, std::uint64_t>{{SessionLane::Query, 100}}));
}

// `QUERY` sorts before `query` because uppercase letters have smaller byte values, so the hybrid
// entry with timeout 2 survives. The numeric mode under ` Control ` comes through unchanged while
// its key is trimmed.
TEST(NormalizeLaneMap, LaterKeyInByteOrderWins) {
  auto v =
      json::parse(R"({"QUERY":{"mode":"external","timeout_ms":1},"query":{"mode":"hybrid","timeout_ms":2},
                          " Control ":{"mode":3}})");
  normalize_lane_map(v, true);
  EXPECT_EQ(v, json::parse(R"({"Control":{"mode":3},"Query":{"mode":"Hybrid","timeout_ms":2}})"));
  auto plain = json::parse(R"({"execute":{"timeoutMs":1,"mode":"external"}})");
  // Without the handler flag only the lane key changes: `timeoutMs` and the lowercase mode stay as
  // written.
  normalize_lane_map(plain, false);
  EXPECT_EQ(plain, json::parse(R"({"Execute":{"timeoutMs":1,"mode":"external"}})"));
  json::Value s = "x";
  normalize_lane_map(s, true);
  EXPECT_EQ(s, "x");
}

TEST(QueueBlock, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // A handler needs its timeout, and a numeric mode is passed on to the reader, which refuses it.
  // The count 2.5 is an error here, whereas the memory block cuts 3.7 down to 3.
  const Case cases[] = {
      {R"(queue { lane_handlers { query { mode = "external" } } })",
       "Config error: Invalid queue configuration: missing field `timeout_ms`"},
      {R"(queue { lane_handlers { query { mode = 1, timeout_ms = 1 } } })",
       "Config error: Invalid queue configuration: invalid type: integer `1`, expected string or map"},
      {R"(queue { enable_dlq = "yes" })",
       R"(Config error: Invalid queue configuration: invalid type: string "yes", expected a boolean)"},
      {R"(queue { query_max_concurrency = 2.5 })",
       "Config error: Invalid queue configuration: invalid type: floating point `2.5`, expected u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(config_error([&] { parse_queue_block(nyx::testing::single_block(c.text)); }), c.message);
  }
  // Written as a top-level attribute the settings sit under one unknown key.
  EXPECT_EQ(parse_queue_block(nyx::testing::single_block(R"(queue = { query_max_concurrency = 1 })")),
            queue::SessionQueueConfig::from_json(json::parse("{}")));
}

TEST(McpServerBlock, LabelsOAuthAndTimeout) {
  ::setenv("NYX_CFG_TEST_SECRET", "s3cret", 1);
  // The block is parsed and read while the variable is set, because env() has to find it; the
  // variable is removed straight after so that it does not reach other tests.
  auto s = parse_mcp_server_block(nyx::testing::single_block(R"(mcp_servers "files" {
    name = "ignored"
    transport = "stdio"
    command = "npx"
    args = ["-y", "server"]
    tool_timeout_secs = 30
    env = { ROOT = "/tmp" }
    oauth {
      auth_url = "https://a"
      token_url = "https://t"
      client_id = "id"
      client_secret = env("NYX_CFG_TEST_SECRET")
      redirect_uri = "https://r"
    }
  })"));
  ::unsetenv("NYX_CFG_TEST_SECRET");
  EXPECT_EQ(s.name, "files");
  EXPECT_EQ(s.transport, (mcp::McpTransportConfig{mcp::McpTransportConfig::Stdio{"npx", {"-y", "server"}}}));
  EXPECT_EQ(s.tool_timeout_secs, 30u);
  EXPECT_EQ(s.env, (std::map<std::string, std::string>{{"ROOT", "/tmp"}}));
  ASSERT_TRUE(s.oauth.has_value());
  EXPECT_EQ(s.oauth->client_id, "id");
  EXPECT_EQ(s.oauth->client_secret, "s3cret");

  // An object value keeps its keys: snake case passes, camel case is moved.
  auto snake = parse_mcp_server_block(nyx::testing::single_block(R"(mcp_servers "h" {
    transport = "http", url = "http://h"
    oauth = { auth_url = "a", token_url = "t", client_id = "c", redirect_uri = "r" }
  })"));
  // No client_secret or access_token is given here, so the record must accept an oauth entry
  // without them.
  ASSERT_TRUE(snake.oauth.has_value());
  auto camel = parse_mcp_server_block(nyx::testing::single_block(R"(mcp_servers "h" {
    transport = "http", url = "http://h"
    oauth = { authUrl = "a", tokenUrl = "t", clientId = "c", redirectUri = "r", accessToken = "x" }
  })"));
  ASSERT_TRUE(camel.oauth.has_value());
  EXPECT_EQ(camel.oauth->access_token, "x");
  EXPECT_EQ(camel.oauth->redirect_uri, snake.oauth->redirect_uri);

  // The transport as a nested block is the tagged form.
  auto tagged = parse_mcp_server_block(nyx::testing::single_block(R"(mcpServers {
    name = "web"
    transport { type = "streamable-http", url = "http://x/mcp", headers = { Authorization = "Bearer t" } }
  })"));
  // This block has no label, so its name comes from the attribute.
  EXPECT_EQ(tagged.transport, (mcp::McpTransportConfig{mcp::McpTransportConfig::StreamableHttp{
                                  "http://x/mcp", {{"Authorization", "Bearer t"}}}}));
}

TEST(McpServerBlock, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In the first case transport is present and only the name is missing. In the last the settings
  // are the value of an attribute, so neither is found where the reader looks, and transport is
  // the one reported.
  const Case cases[] = {
      {R"(mcp_servers { transport = "stdio", command = "x" })",
       "Config error: Invalid MCP server configuration: missing field `name`"},
      {R"(mcp_servers "a" { command = "x" })",
       "Config error: Invalid MCP server configuration: missing field `transport`"},
      // An env call of an unset variable leaves the key out.
      {R"(mcp_servers "a" { transport = "stdio", command = env("NYX_CFG_TEST_UNSET") })",
       "Config error: Invalid MCP server configuration: missing field `command`"},
      {R"(mcp_servers = { name = "a", transport = "stdio", command = "x" })",
       "Config error: Invalid MCP server configuration: missing field `transport`"},
  };
  ::unsetenv("NYX_CFG_TEST_UNSET");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(config_error([&] { parse_mcp_server_block(nyx::testing::single_block(c.text)); }), c.message);
  }
}

TEST(MemoryBlock, FieldsAndClamps) {
  auto m = parse_memory_block(nyx::testing::single_block(R"(memory {
    max_short_term = 50
    maxWorking = 3.7
    llmExtraction = false
    llm_extraction_max_items = -2
    relevance = { decay_days = 0, importanceWeight = 0.9, recency_weight = "x" }
    prune = { min_importance_to_keep = 7, max_age_days = 1e12, max_items = 20.5 }
  })"),
                              std::nullopt);
  EXPECT_EQ(m.max_short_term, 50u);
  EXPECT_EQ(m.max_working, 3u);
  EXPECT_FALSE(m.llm_extraction);
  // The negative -2 is not taken, so the default of 5 remains.
  EXPECT_EQ(m.llm_extraction_max_items, 5u);
  EXPECT_EQ(m.prune_interval_secs, 3600u);
  // A decay_days of 0 is raised to 0.1, the camel-case weight is read, and the string leaves
  // recency_weight at its default 0.3.
  EXPECT_EQ(m.relevance, (memory::RelevanceConfig{0.1f, 0.9f, 0.3f}));
  // The order is max_items, max_age_days, min_importance_to_keep: 20.5 is cut to 20, 1e12
  // saturates at the 32-bit maximum and 7 is clamped to 1.
  EXPECT_EQ(m.prune_policy, (memory::PrunePolicy{20, 4294967295u, 1.0f}));

  // Nested blocks win over attributes; a second block starts from the first.
  auto again = parse_memory_block(nyx::testing::single_block(R"(memory {
    prune_policy = "on"
    relevance { importance_weight = -1 }
    prunePolicy { max_age_days = 7 }
  })"),
                                  m);
  EXPECT_EQ(again.max_short_term, 50u);
  // The weight of -1 is raised to 0, while 0.1 and 0.3 carry over from m.
  EXPECT_EQ(again.relevance, (memory::RelevanceConfig{0.1f, 0.0f, 0.3f}));
  // The string `on` leaves the policy taken from m alone, then the nested block changes just the
  // age to 7.
  EXPECT_EQ(again.prune_policy, (memory::PrunePolicy{20, 7, 1.0f}));

  // A non-object prune setting turns pruning on with the defaults.
  auto on =
      parse_memory_block(nyx::testing::single_block(R"(memory { prune_policy = "yes" })"), std::nullopt);
  EXPECT_EQ(on.prune_policy, (memory::PrunePolicy{0, 90, 0.5f}));
  // "prune" is looked at first: a string there hides the object of "prunePolicy".
  auto first = parse_memory_block(
      nyx::testing::single_block(R"(memory { prunePolicy = { max_items = 3 }, prune = true })"),
      std::nullopt);
  EXPECT_EQ(first.prune_policy, (memory::PrunePolicy{0, 90, 0.5f}));

  // Written as an attribute, the settings are not the block's own, so the result is the plain
  // defaults.
  EXPECT_EQ(
      parse_memory_block(nyx::testing::single_block(R"(memory = { max_short_term = 1 })"), std::nullopt),
      memory::MemoryConfig{});
  try {
    parse_memory_block(nyx::testing::single_block("memory { prune_interval_secs = 0 }"), std::nullopt);
    ADD_FAILURE() << "a zero prune interval was accepted";
  } catch (const error::CodeError& e) {
    EXPECT_NE(std::string(e.what()).find("prune_interval_secs must be at least 1"), std::string::npos)
        << e.what();
  }
}

TEST(AutoDelegationBlock, GroupsAndClamps) {
  AutoDelegationConfig d;
  struct Case {
    const char* text;
    AutoDelegationConfig expected;
  };
  // A max_tasks of 0 becomes 1 and 9.9 becomes 9, while -1 and the string "true" leave the
  // defaults. An unusable `auto_parallel` still hides `parallel`, so that row keeps true.
  const Case cases[] = {
      {R"(auto_delegation { max_tasks = 0 })", {false, true, true, 0.72f, 1}},
      {R"(auto_delegation { min_confidence = 1.5 })", {false, true, true, 1.0f, 4}},
      {R"(auto_delegation { minConfidence = -2 })", {false, true, true, 0.0f, 4}},
      {R"(auto_delegation { manual_delegation = false })", {false, true, false, 0.72f, 4}},
      {R"(auto_delegation { auto_parallel = "no", parallel = false })", {false, true, true, 0.72f, 4}},
      {R"(auto_delegation { parallel = false, enabled = true, maxTasks = 9.9 })",
       {true, false, true, 0.72f, 9}},
      {R"(auto_delegation { enabled = "true", max_tasks = -1 })", d},
      {R"(auto_delegation = { enabled = true })", d},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_auto_delegation_block(nyx::testing::single_block(c.text), d), c.expected);
  }
  AutoDelegationConfig earlier{true, false, false, 0.5f, 2};
  // Only max_tasks is written, so the other four values must come from the earlier record, where
  // none of them equals its default.
  EXPECT_EQ(parse_auto_delegation_block(nyx::testing::single_block(R"(auto_delegation { max_tasks = 3 })"),
                                        earlier),
            (AutoDelegationConfig{true, false, false, 0.5f, 3}));
}

TEST(AutoDelegationConfig, JsonForms) {
  std::string out;
  json::Writer w(out);
  AutoDelegationConfig{}.to_json(w);
  // The float 0.72 has to print in short form, not with the extra digits it has when widened to
  // double.
  EXPECT_EQ(out, R"({"enabled":false,"autoParallel":true,"allowManualDelegation":true,"minConfidence":0.72,)"
                 R"("maxTasks":4})");
  EXPECT_EQ(AutoDelegationConfig::from_json(json::parse(out)), AutoDelegationConfig{});
  EXPECT_EQ(AutoDelegationConfig::from_json(json::parse(R"({"auto_parallel":false,"x":1})")),
            (AutoDelegationConfig{false, false, true, 0.72f, 4}));
  EXPECT_EQ(AutoDelegationConfig::from_json(json::parse(R"([true,false,false,0.5,2])")),
            (AutoDelegationConfig{true, false, false, 0.5f, 2}));
  // An array shorter than five leaves the remaining fields at their defaults.
  EXPECT_EQ(AutoDelegationConfig::from_json(json::parse(R"([true])")),
            (AutoDelegationConfig{true, true, true, 0.72f, 4}));

  struct Case {
    const char* text;
    const char* message;
  };
  // Two spellings of one field count as a duplicate. The literal repeat of `enabled` is reported
  // with a position: column 25 is the closing quote of the second key. Null is not taken as
  // absent, and six elements exceed the five fields.
  const Case errors[] = {
      {R"({"autoParallel":true,"auto_parallel":false})", "duplicate field `autoParallel`"},
      {R"({"allowManualDelegation":true,"allow_manual_delegation":true})",
       "duplicate field `allowManualDelegation`"},
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled` at line 1 column 25"},
      {R"({"maxTasks":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean"},
      {R"([1,2,3,4,5,6])", "invalid length 6, expected fewer elements in array"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.text);
    // Parsing is inside the try as well, so an error may come from the parser or from the record
    // reader.
    try {
      AutoDelegationConfig::from_json(json::parse(e.text));
      ADD_FAILURE() << "no error";
    } catch (const json::Error& err) {
      EXPECT_STREQ(err.what(), e.message);
    }
  }
}

}  // namespace
}  // namespace nyx::config
