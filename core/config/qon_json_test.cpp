/*
 * Checks the conversion of QON text into JSON, from key spelling and single values up to whole
 * blocks. The value and block tests parse short QON snippets and compare the serialized JSON, so
 * they depend on the QON parser and the JSON writer too. Some cases read environment variables,
 * which the tests set or clear before their tables run.
 */
#include "core/config/qon_json.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json/writer.hpp"
#include "config-language/parser.hpp"
#include "testing/qon_block.hpp"

namespace nyx::config {
namespace {

// Object keys come out in sorted order, not in the order of the source, so the expected texts list
// "token" before "toolTimeoutSecs".
std::string block_json(std::string_view text) {
  return json::to_string(qon_block_to_json(nyx::testing::single_block(text)));
}

TEST(SnakeToCamel, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A digit has no upper-case form, so "a_1b" only loses its separator. A leading separator
  // capitalizes the first letter, and a key of separators alone becomes empty.
  const Case cases[] = {
      {"lane_handlers", "laneHandlers"},
      {"laneHandlers", "laneHandlers"},
      {"lane-handlers", "laneHandlers"},
      {"max__tabs", "maxTabs"},
      {"max_-_tabs", "maxTabs"},
      {"trailing_", "trailing"},
      {"_leading", "Leading"},
      {"a_1b", "a1b"},
      {"stra_ße", "straSSe"},  // ß upper-cases to two letters
      {"x_ǆ", "xǄ"},           // the upper-case form, not the title-case one
      {"groß_ärger", "großÄrger"},
      {"", ""},
      {"_", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(snake_to_camel(c.in), c.out);
  }
}

TEST(RenameJsonKey, MovesAndReplaces) {
  // Both names exist at the start, so the move must replace "old" and leave a single member.
  json::Value v = {{"clientId", "a"}, {"client_id", "old"}, {"x", 1}};
  rename_json_key(v, "clientId", "client_id");
  EXPECT_EQ(json::to_string(v), R"({"client_id":"a","x":1})");
  rename_json_key(v, "absent", "x");
  EXPECT_EQ(json::to_string(v), R"({"client_id":"a","x":1})");
  // A value that is not an object must come back unchanged and without an error.
  json::Value s = "text";
  rename_json_key(s, "a", "b");
  EXPECT_EQ(s, "text");
}

TEST(QonValueToJson, Numbers) {
  struct Case {
    const char* text;
    const char* json;  // nullptr: nothing
  };
  // 1e30 is finite and gets clamped, while 1e400 is too large for a double, becomes infinite and
  // gives nothing. In lists and objects the unset variable and the unknown call vanish without
  // taking their neighbours along.
  const Case cases[] = {
      {"v = 3", "3"},
      {"v = -3", "-3"},
      {"v = 0.5", "0.5"},
      {"v = -0.0", "0"},
      {"v = 3.0", "3"},
      {"v = 1e30", "18446744073709551615"},
      {"v = -1e30", "-9223372036854775808"},
      {"v = 1e400", nullptr},
      {"v = -1e400", nullptr},
      {"v = null", "null"},
      {"v = true", "true"},
      {"v = [1, env(\"NYX_CFG_TEST_UNSET\"), \"x\", other(1)]", R"([1,"x"])"},
      {"v = { b = 1, a = env(\"NYX_CFG_TEST_UNSET\"), snake_key = 2 }", R"({"b":1,"snake_key":2})"},
  };
  ::unsetenv("NYX_CFG_TEST_UNSET");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsing, lookup and conversion stay in one expression, so a temporary block would live until
    // the JSON value has been made.
    auto v = qon_value_to_json(*nyx::testing::single_block(c.text).attribute("v"));
    if (!c.json) {
      EXPECT_FALSE(v.has_value());
    } else {
      ASSERT_TRUE(v.has_value());
      EXPECT_EQ(json::to_string(*v), c.json);
    }
  }
  // Whole numbers keep their integer kinds.
  EXPECT_TRUE(qon_value_to_json(qon::Value(3.0))->is_number_unsigned());
  // Negative whole numbers take the signed branch, as an unsigned integer could not hold them.
  EXPECT_TRUE(qon_value_to_json(qon::Value(-3.0))->is_number_integer());
  EXPECT_TRUE(qon_value_to_json(qon::Value(0.5))->is_number_float());
}

TEST(QonBlockToJson, Shapes) {
  ::setenv("NYX_CFG_TEST_TOKEN", "tok", 1);
  ::unsetenv("NYX_CFG_TEST_UNSET");
  struct Case {
    const char* text;
    const char* json;
  };
  // The pair case runs in two steps: the labelled block first makes {"l":{"a":1}} under "e", then
  // the unlabelled one finds that object and wraps both in an array. In the "engine" case the
  // second "bing" replaces the first, so only its weight is left.
  const Case cases[] = {
      {R"(b { tool_timeout_secs = 30, key = env("NYX_CFG_TEST_UNSET"), token = env("NYX_CFG_TEST_TOKEN") })",
       R"({"token":"tok","toolTimeoutSecs":30})"},
      // Keys inside braced values keep their spelling.
      {R"(b { headers = { x_api = "1" } })", R"({"headers":{"x_api":"1"}})"},
      {R"(b { oauth { client_id = "c" } })", R"({"oauth":{"clientId":"c"}})"},
      {R"(b {
            engine "duck_go" { weight = 2 }
            engine "bing" { enabled = false }
            engine "bing" { weight = 3 }
          })",
       R"({"engine":{"bing":{"weight":3},"duck_go":{"weight":2}}})"},
      {R"(b { item { a = 1 } item { a = 2 } item { a = 3 } })", R"({"item":[{"a":1},{"a":2},{"a":3}]})"},
      // A labelled block under a name an attribute holds as a string is dropped.
      {R"(b { engine = "x" engine "bing" { weight = 1 } })", R"({"engine":"x"})"},
      // An unlabelled block after a labelled one makes a pair.
      {R"(b { e "l" { a = 1 } e { a = 2 } })", R"({"e":[{"l":{"a":1}},{"a":2}]})"},
      {R"(b { lane_handlers { execute { mode = "x" } } })", R"({"laneHandlers":{"execute":{"mode":"x"}}})"},
      // Two spellings of one camel-case key: the later attribute wins.
      {R"(b { max_tasks = 1, maxTasks = 2 })", R"({"maxTasks":2})"},
      {R"(b { maxTasks = 2, max_tasks = 1 })", R"({"maxTasks":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(block_json(c.text), c.json);
  }
  ::unsetenv("NYX_CFG_TEST_TOKEN");
}

}  // namespace
}  // namespace nyx::config
