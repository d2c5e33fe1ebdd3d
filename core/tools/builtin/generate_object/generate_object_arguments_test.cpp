/*
 * Checks how raw arguments are read, from both sides: which message and error kind each refusal
 * gives, and which values an accepted call ends up with. Two builders make schemas of an exact
 * size or depth, so each limit is tried both at its last allowed value and one past it. Each table
 * row is passed to read_object_arguments, and the variant it returns is tested before it is
 * opened. The depth measure and the tool's classification of failure messages are tested on their
 * own at the end.
 */
#include "core/tools/builtin/generate_object/generate_object_arguments.hpp"

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "core/tools/builtin/generate_object/generate_object_tool.hpp"

namespace nyx::tools::builtin {
namespace {

using llm::structured::StructuredMode;

// An object schema whose compact text is exactly `bytes` long.
json::Value schema_of_size(std::size_t bytes) {
  // The compact text is 34 bytes with an empty description, and each 'd' adds one byte as it needs
  // no escaping: a size of 65536 takes 65502 of them. A request below 34 would wrap around in the
  // unsigned subtraction.
  json::Value schema = {{"type", "object"}, {"description", ""}};
  schema["description"] = std::string(bytes - json::to_string(schema).size(), 'd');
  return schema;
}

// {"type":"object","n":{"n":...{"n":"x"}}} of depth `depth` (at least 2).
json::Value schema_of_depth(std::size_t depth) {
  // The string alone has depth 1. The loop wraps it depth - 2 times and the returned object adds
  // the last level: for 32 that is 30 wraps, depth 31, and then 32.
  json::Value v = "x";
  for (std::size_t d = 2; d < depth; ++d) v = json::Value{{"n", v}};
  return {{"type", "object"}, {"n", v}};
}

// The smallest schema that passes every check, so rows built on it fail or succeed only by their
// other members.
const json::Value kSchema = {{"type", "object"}};

TEST(GenerateObjectArguments, ChecksInOrderWithTheirMessagesAndKinds) {
  struct Case {
    const char* name;
    json::Value args;
    std::string message;
    // Whether the refusal also carries the invalid_argument kind; the others give a message alone.
    bool invalid_argument;
  };
  const std::string big_prompt(131073, 'p');
  // Several rows break more than one rule, and the message shows which check comes first. The
  // "passes on" rows leave the prompt out on purpose: being refused for the prompt proves that a
  // schema exactly at the limit got through the earlier checks.
  const std::vector<Case> cases = {
      {"array arguments", json::Value::array(), "'schema' parameter is required", false},
      {"no schema", {{"prompt", "p"}}, "'schema' parameter is required", false},
      {"schema an empty array",
       {{"schema", json::Value::array()}},
       "'schema' must be a JSON object (a valid JSON Schema)",
       false},
      {"schema one byte too big",
       {{"schema", schema_of_size(65537)}, {"prompt", "p"}},
       "'schema' exceeds the 65536 byte limit",
       true},
      {"schema of the limit passes on",
       {{"schema", schema_of_size(65536)}},
       "'prompt' parameter is required and must be non-empty",
       false},
      {"schema too deep",
       {{"schema", schema_of_depth(33)}, {"prompt", "p"}},
       "'schema' exceeds the maximum nesting depth of 32",
       true},
      {"depth 32 passes on",
       {{"schema", schema_of_depth(32)}},
       "'prompt' parameter is required and must be non-empty",
       false},
      {"empty schema, empty prompt",
       {{"schema", json::Value::object()}, {"prompt", ""}},
       "'prompt' parameter is required and must be non-empty",
       false},
      {"prompt too long",
       {{"schema", kSchema}, {"prompt", big_prompt}},
       "'prompt' exceeds the 131072 byte limit",
       true},
      {"empty schema",
       {{"schema", json::Value::object()}, {"prompt", "p"}},
       "'schema' should contain at least one of: type, properties, anyOf, oneOf, or enum",
       false},
      {"system too long",
       {{"schema", kSchema}, {"prompt", "p"}, {"system", std::string(32769, 's')}},
       "'system' exceeds the 32768 byte limit",
       true},
      {"mode in capitals",
       {{"schema", {{"enum", {1}}}}, {"prompt", "p"}, {"mode", "AUTO"}},
       "'mode' must be one of auto, strict, json, tool, or prompt; got 'AUTO'",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_object_arguments(c.args);
    // Stops the test before std::get, which would throw if the arguments had been accepted.
    ASSERT_TRUE(std::holds_alternative<ToolOutput>(read));
    const ToolOutput& out = std::get<ToolOutput>(read);
    EXPECT_EQ(out.content, c.message);
    EXPECT_FALSE(out.success);
    EXPECT_FALSE(out.metadata);
    if (c.invalid_argument) {
      // The kind repeats the message of the output word for word.
      EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::InvalidArgument{c.message}));
    } else {
      EXPECT_FALSE(out.error_kind);
    }
  }

  // Kept out of the table because the rest of the message is the validator's own wording, so only
  // its start can be compared. If the schema were accepted, std::get would throw and fail the
  // test.
  auto bad = read_object_arguments({{"schema", {{"type", 5}}}, {"prompt", "p"}});
  const ToolOutput& refused = std::get<ToolOutput>(bad);
  EXPECT_TRUE(refused.content.starts_with("'schema' is not a valid JSON Schema: ")) << refused.content;
  EXPECT_TRUE(refused.error_kind);
}

TEST(GenerateObjectArguments, EffectiveValues) {
  // The defaults are what a call with no optional members gives, so a row needs to spell out
  // values only up to the one it changes.
  struct Case {
    const char* name;
    json::Value extra;
    std::string schema_name = "result";
    int repairs = 2;
    std::uint64_t timeout_ms = 120000;
    bool raw = false;
    std::string mode = "auto";
  };
  // The numeric rows separate two outcomes. A value of the wrong kind gives the default: a timeout
  // of -5 becomes 120000, and 3.0 repairs become 2 although the number is whole. A usable value
  // out of range is moved to the nearest limit: a timeout of 0 becomes 1000, and 9 repairs become
  // 5.
  const std::vector<Case> cases = {
      {"defaults", json::Value::object()},
      {"name filtered", {{"schema_name", "my report!"}}, "myreport"},
      {"punctuation only", {{"schema_name", "!?."}}, "result"},
      {"long name cut", {{"schema_name", std::string(100, 'a')}}, std::string(64, 'a')},
      {"letters and numbers of any script", {{"schema_name", "Café_ü-Ⅻ²x"}}, "Café_ü-Ⅻ²x"},
      {"repairs capped", {{"max_repair_attempts", 9}}, "result", 5},
      {"repairs negative", {{"max_repair_attempts", -1}}, "result", 2},
      {"repairs fractional", {{"max_repair_attempts", 1.5}}, "result", 2},
      {"repairs whole float", {{"max_repair_attempts", 3.0}}, "result", 2},
      {"repairs string", {{"max_repair_attempts", "3"}}, "result", 2},
      {"repairs zero", {{"max_repair_attempts", 0}}, "result", 0},
      {"timeout raised", {{"timeout_ms", 0}}, "result", 2, 1000},
      {"timeout lowered", {{"timeout_ms", 999999}}, "result", 2, 600000},
      {"timeout negative", {{"timeout_ms", -5}}, "result", 2, 120000},
      {"timeout string", {{"timeout_ms", "5000"}}, "result", 2, 120000},
      {"raw text as a string", {{"include_raw_text", "true"}}, "result", 2, 120000, false},
      {"raw text", {{"include_raw_text", true}}, "result", 2, 120000, true},
      {"mode number", {{"mode", 3}}, "result", 2, 120000, false, "auto"},
      {"mode tool", {{"mode", "tool"}}, "result", 2, 120000, false, "tool"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The prompt of two blanks shows that it is neither trimmed nor taken for empty.
    json::Value args = {{"schema", kSchema}, {"prompt", "  "}};
    // Adds the row's members to the shared arguments; a row naming "schema" or "prompt" would
    // replace the value set above.
    args.update(c.extra);
    auto read = read_object_arguments(args);
    ASSERT_TRUE(std::holds_alternative<ObjectArguments>(read));
    const ObjectArguments& a = std::get<ObjectArguments>(read);
    EXPECT_EQ(a.request.prompt, "  ");
    EXPECT_EQ(a.request.schema_name, c.schema_name);
    EXPECT_EQ(a.request.max_repair_attempts, c.repairs);
    EXPECT_EQ(a.timeout_ms, c.timeout_ms);
    EXPECT_EQ(a.include_raw_text, c.raw);
    EXPECT_EQ(a.requested_mode, c.mode);
    // The lookup is dereferenced unchecked, so a row may name only modes that exist.
    EXPECT_EQ(a.request.mode, *llm::structured::structured_mode_from_name(c.mode));
  }

  // An empty system text must stay distinct from none, while a description that is not a string is
  // dropped without refusing the call.
  auto texts = read_object_arguments(
      {{"schema", kSchema}, {"prompt", "p"}, {"system", ""}, {"schema_description", 7}});
  const auto& a = std::get<ObjectArguments>(texts);
  EXPECT_EQ(a.request.system, std::optional<std::string>(""));
  EXPECT_FALSE(a.request.schema_description);
  // A system value of the wrong type is likewise ignored; only a string over the limit is an
  // error.
  auto numbered = read_object_arguments({{"schema", kSchema}, {"prompt", "p"}, {"system", 5}});
  EXPECT_FALSE(std::get<ObjectArguments>(numbered).request.system);
}

TEST(GenerateObjectArguments, JsonDepth) {
  EXPECT_EQ(json_depth(json::Value(1)), 1u);
  EXPECT_EQ(json_depth(json::Value::array()), 1u);
  EXPECT_EQ(json_depth(json::Value::object()), 1u);
  // The root is 1, the value of "properties" 2, the value of "a" 3 and the string "string" 4; the
  // shorter branch under "type" does not matter.
  EXPECT_EQ(json_depth(json::Value{{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}}), 4u);
  EXPECT_EQ(json_depth(json::Value::array({json::Value::array(), 1})), 2u);
}

TEST(GenerateObjectFailureKind, OnlyTheOutermostMessageIsRead) {
  // The kind is derived from the message text alone. The first two rows show that a 429 status
  // line and "rate limit" in capitals are both recognised; a quota message and the general wrapper
  // text give no kind.
  EXPECT_EQ(generation_failure_kind("HTTP 429 Too Many Requests"),
            ToolErrorKind(ToolErrorKind::RateLimited{}));
  EXPECT_EQ(generation_failure_kind("RATE LIMIT reached"), ToolErrorKind(ToolErrorKind::RateLimited{}));
  EXPECT_FALSE(generation_failure_kind("quota exceeded"));
  EXPECT_FALSE(generation_failure_kind("LLM call failed during structured generation"));
}

}  // namespace
}  // namespace nyx::tools::builtin
