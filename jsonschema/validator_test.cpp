/*
 * Tests the validator from schema text to reported violations, mostly through its public calls.
 * Tables of schemas pin down the exact messages, pointers and order, and the reasons given when a
 * schema is refused at compile time. Later tests push the limits: external references, costly
 * patterns, endless recursion, deep nesting and capped violation lists. One test goes below the
 * public class to the compiler and evaluator, to count how many schemas were applied.
 */
#include "jsonschema/validator.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jsonschema/compiler.hpp"
#include "jsonschema/evaluator.hpp"

namespace nyx::jsonschema {
namespace {

using nlohmann::json;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Runs both the full listing and the yes-or-no check on the same value and expects them to agree,
// so each row of the message table also covers is_valid.
std::vector<Violation> violations_of(const char* schema, const char* instance) {
  Validator v = Validator::compile(json::parse(schema));
  json value = json::parse(instance);
  std::vector<Violation> found = v.validate(value);
  EXPECT_EQ(v.is_valid(value), found.empty()) << schema << " / " << instance;
  return found;
}

// Gives back a marker text when nothing is thrown, so a schema that compiles against expectation
// shows up as a readable mismatch. Exceptions other than SchemaError pass through and fail the
// test.
std::string compile_error(const json& schema, const CompileOptions& options = {}) {
  try {
    Validator::compile(schema, options);
  } catch (const SchemaError& e) {
    return e.what();
  }
  return "(compiled)";
}

// An empty expected list states that the instance is valid.
struct MessageCase {
  const char* schema;
  const char* instance;
  std::vector<Violation> expected;
};

TEST(ValidatorMessages, EachKeywordReportsPointerAndMessage) {
  // Some rows fix choices that are easy to break. Several type names are listed alphabetically,
  // not in schema order, so ["string","null"] reads "null" or "string". Numbers compare by value,
  // so 1.0 is an integer, equals the constant 1 and repeats an earlier 1 in uniqueItems. A
  // forbidden extra property is reported at its object, whereas a property with a bad value is
  // reported at the property itself.
  const MessageCase cases[] = {
      {R"({"type":"string"})", "5", {{"", "5 is not of type \"string\""}}},
      {R"({"type":["string","null"]})", "1.5", {{"", "1.5 is not of type \"null\" or \"string\""}}},
      {R"({"type":["integer","string","null"]})",
       "1.5",
       {{"", "1.5 is not of type \"integer\", \"null\" or \"string\""}}},
      {R"({"type":"integer"})", "1.0", {}},
      {R"({"enum":["a","b"]})", "\"c\"", {{"", "\"c\" is not one of [\"a\",\"b\"]"}}},
      {R"({"const":{"a":1}})", "{\"a\":2}", {{"", "{\"a\":2} is not equal to the constant {\"a\":1}"}}},
      {R"({"const":1})", "1.0", {}},
      {R"({"maximum":3})", "5", {{"", "5 is greater than the maximum of 3"}}},
      {R"({"exclusiveMaximum":3})", "3", {{"", "3 is greater than or equal to the exclusive maximum of 3"}}},
      {R"({"minimum":3})", "2.5", {{"", "2.5 is less than the minimum of 3"}}},
      {R"({"exclusiveMinimum":3})", "3.0", {{"", "3.0 is less than or equal to the exclusive minimum of 3"}}},
      {R"({"multipleOf":3})", "7", {{"", "7 is not a multiple of 3"}}},
      {R"({"maxLength":2})", "\"abc\"", {{"", "\"abc\" is longer than the maximum length of 2 characters"}}},
      {R"({"minLength":1})", "\"\"", {{"", "\"\" is shorter than the minimum length of 1 character"}}},
      {R"({"maxLength":2})", "\"\u00e9\u00e9\"", {}},  // code points, not bytes
      {R"({"pattern":"^a+$"})", "\"ab\"", {{"", "\"ab\" does not match the pattern \"^a+$\""}}},
      {R"({"minItems":2})", "[1]", {{"", "[1] has fewer than the minimum of 2 items"}}},
      {R"({"maxItems":1})", "[1,2]", {{"", "[1,2] has more than the maximum of 1 item"}}},
      {R"({"uniqueItems":true})",
       "[1,2,1.0]",
       {{"", "[1,2,1.0] has non-unique items: the items at indexes 0 and 2 are equal"}}},
      {R"({"prefixItems":[{"type":"string"}],"items":false})",
       "[\"a\",2,3]",
       {{"", "[\"a\",2,3] has 3 items, but only 1 is allowed"}}},
      {R"({"items":{"type":"string"}})", "[\"a\",2]", {{"/1", "2 is not of type \"string\""}}},
      {R"({"contains":{"type":"string"}})",
       "[1,2]",
       {{"", "[1,2] does not contain an item that matches the \"contains\" schema"}}},
      {R"({"contains":{"type":"string"},"minContains":2})",
       "[\"a\",2]",
       {{"", "[\"a\",2] contains 1 item that match the \"contains\" schema, fewer than the minimum of 2"}}},
      {R"({"contains":{"type":"string"},"maxContains":1})",
       "[\"a\",\"b\"]",
       {{"",
         "[\"a\",\"b\"] contains 2 items that match the \"contains\" schema, more than the maximum of 1"}}},
      {R"({"required":["x","y"]})", "{\"y\":1}", {{"", "\"x\" is a required property"}}},
      {R"({"dependentRequired":{"a":["b"]}})",
       "{\"a\":1}",
       {{"", "\"b\" is a required property when \"a\" is present"}}},
      {R"({"minProperties":2})", "{\"a\":1}", {{"", "{\"a\":1} has fewer than the minimum of 2 properties"}}},
      {R"({"maxProperties":0})", "{\"a\":1}", {{"", "{\"a\":1} has more than the maximum of 0 properties"}}},
      {R"({"properties":{"a":{"type":"string"}},"additionalProperties":false})",
       "{\"a\":1,\"b\":2}",
       {{"/a", "1 is not of type \"string\""}, {"", "additional property \"b\" is not allowed"}}},
      {R"({"additionalProperties":{"type":"string"}})", "{\"b\":2}", {{"/b", "2 is not of type \"string\""}}},
      {R"({"patternProperties":{"^x-":{"type":"integer"}}})",
       "{\"x-a\":\"s\"}",
       {{"/x-a", "\"s\" is not of type \"integer\""}}},
      {R"({"propertyNames":{"maxLength":2}})",
       "{\"abc\":1}",
       {{"", "invalid property name \"abc\": \"abc\" is longer than the maximum length of 2 characters"}}},
      {R"({"dependentSchemas":{"a":{"required":["b"]}}})",
       "{\"a\":1}",
       {{"", "\"b\" is a required property"}}},
      {R"({"allOf":[{"type":"object"},{"required":["a"]}]})", "{}", {{"", "\"a\" is a required property"}}},
      {R"({"anyOf":[{"type":"string"},{"type":"integer"}]})",
       "true",
       {{"", "true is not valid under any of the schemas in \"anyOf\""}}},
      {R"({"oneOf":[{"type":"string"},{"type":"integer"}]})",
       "null",
       {{"", "null is not valid under any of the schemas in \"oneOf\""}}},
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})",
       "1",
       {{"", "1 is valid under more than one of the schemas in \"oneOf\" (indexes 0 and 1)"}}},
      {R"({"not":{"type":"string"}})", "\"s\"", {{"", "\"s\" must not be valid under the \"not\" schema"}}},
      {R"({"if":{"required":["a"]},"then":{"required":["b"]},"else":{"required":["c"]}})",
       "{\"a\":1}",
       {{"", "\"b\" is a required property"}}},
      {R"({"if":{"required":["a"]},"then":{"required":["b"]},"else":{"required":["c"]}})",
       "{}",
       {{"", "\"c\" is a required property"}}},
      {"false", "1", {{"", "false schema does not allow 1"}}},
      {R"({"properties":{"a":false}})", "{\"a\":[1]}", {{"/a", "false schema does not allow [1]"}}},
      {R"({"prefixItems":[true],"unevaluatedItems":false})",
       "[1,2]",
       {{"", "unevaluated item at index 1 is not allowed"}}},
      {R"({"allOf":[{"properties":{"a":true}}],"unevaluatedProperties":false})",
       "{\"a\":1,\"b\":2}",
       {{"", "unevaluated property \"b\" is not allowed"}}},
      {R"({"$defs":{"n":{"type":"integer"}},"properties":{"a":{"$ref":"#/$defs/n"}}})",
       "{\"a\":\"x\"}",
       {{"/a", "\"x\" is not of type \"integer\""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.schema) + " / " + c.instance);
    // The match covers order and count as well as content, so an extra or misplaced violation
    // fails the row.
    EXPECT_THAT(violations_of(c.schema, c.instance), ElementsAreArray(c.expected));
  }
}

TEST(ValidatorMessages, PointersEscapeAndNest) {
  // The first array item passes and the second fails, so the pointer has to carry index 1. The key
  // "a/b" is written as "a~1b" and "m~n" as "m~0n".
  auto found = violations_of(R"({"properties":{"a/b":{"items":{"properties":{"m~n":{"type":"string"}}}}}})",
                             R"({"a/b":[{"m~n":"ok"},{"m~n":7}]})");
  EXPECT_THAT(found,
              ElementsAreArray(std::vector<Violation>{{"/a~1b/1/m~0n", "7 is not of type \"string\""}}));
}

TEST(ValidatorMessages, OrderFollowsKeywordsThenMembers) {
  // The expected order is not alphabetical by keyword, or "additionalProperties" would come first.
  // Members are alphabetical: "a" is reported before "b" although both texts write "b" first,
  // because the JSON object type sorts its keys.
  auto found = violations_of(
      R"({"type":"object","required":["z"],"properties":{"b":{"type":"string"},"a":{"type":"string"}},
          "additionalProperties":false})",
      R"({"b":1,"a":2,"c":3})");
  EXPECT_THAT(found, ElementsAreArray(std::vector<Violation>{
                         {"", "\"z\" is a required property"},
                         {"/a", "2 is not of type \"string\""},
                         {"/b", "1 is not of type \"string\""},
                         {"", "additional property \"c\" is not allowed"},
                     }));
}

TEST(ValidatorMessages, LongValuesAreCut) {
  std::string text(300, 'x');
  auto found = Validator::compile(json::parse(R"({"type":"integer"})")).validate(json(text));
  ASSERT_EQ(found.size(), 1u);
  // The opening quote and 63 letters make 64 bytes of the printed value. The closing quote is lost
  // to the cut.
  EXPECT_EQ(found[0].message, "\"" + std::string(63, 'x') + "... is not of type \"integer\"");

  // Multi-byte characters are never split.
  std::string accents;
  // Each accented letter takes two bytes in UTF-8. After the opening quote, 31 of them end at byte
  // 63, so a plain cut at 64 bytes would land in the middle of the next one.
  for (int i = 0; i < 100; ++i) accents += "\u00e9";
  found = Validator::compile(json::parse(R"({"type":"integer"})")).validate(json(accents));
  ASSERT_EQ(found.size(), 1u);
  // Dumping a string that holds broken UTF-8 throws, so this line fails if the cut left half a
  // character behind.
  EXPECT_TRUE(json::accept(json(found[0].message).dump())) << found[0].message;
  EXPECT_THAT(found[0].message, HasSubstr("\u00e9... is not of type"));
}

TEST(ValidatorMessages, ValidInstanceHasNoViolations) {
  Validator v = Validator::compile(json::parse(R"({
    "type": "object",
    "additionalProperties": false,
    "required": ["command"],
    "properties": {
      "command": {"type": "string", "description": "Required. The command."},
      "timeout": {"type": "integer", "minimum": 1, "maximum": 600000}
    }
  })"));
  // Only "command" is required. Both members are declared, so the ban on additional properties has
  // nothing to object to.
  json args = {{"command", "ls"}, {"timeout", 1000}};
  EXPECT_TRUE(v.is_valid(args));
  EXPECT_TRUE(v.validate(args).empty());
}

// The reason starts with the JSON Pointer of the offending place in the schema. A fault at the
// root has no such prefix.
struct CompileCase {
  const char* schema;
  const char* reason;
};

TEST(ValidatorCompile, InvalidSchemasSayWhy) {
  // The pointer names the keyword when its value is bad ("/minLength"), but the position of the
  // subschema when that is no schema at all ("/properties/a"). An "items" array, which older
  // drafts allowed, is refused on the same ground.
  const CompileCase cases[] = {
      {"5", "a schema must be an object or a boolean"},
      {R"({"properties":{"a":[]}})", "/properties/a: a schema must be an object or a boolean"},
      {R"({"items":[{"type":"string"}]})", "/items: a schema must be an object or a boolean"},
      {R"({"type":"strin"})",
       "/type: must be one of \"array\", \"boolean\", \"integer\", \"null\", \"number\", \"object\", "
       "\"string\", or "
       "a non-empty array of them without repeats"},
      {R"({"type":["string","string"]})",
       "/type: must be one of \"array\", \"boolean\", \"integer\", \"null\", \"number\", \"object\", "
       "\"string\", or "
       "a non-empty array of them without repeats"},
      {R"({"minLength":-1})", "/minLength: must be a non-negative integer"},
      {R"({"maxItems":1.5})", "/maxItems: must be a non-negative integer"},
      {R"({"properties":{"a":{"minimum":"3"}}})", "/properties/a/minimum: must be a number"},
      {R"({"multipleOf":0})", "/multipleOf: must be a number greater than 0"},
      {R"({"required":["a","a"]})", "/required: must be an array of unique strings"},
      {R"({"enum":1})", "/enum: must be an array"},
      {R"({"allOf":[]})", "/allOf: must be a non-empty array of schemas"},
      {R"({"properties":[]})", "/properties: must be an object"},
      {R"({"$ref":"#/$defs/missing"})",
       "/$ref: unresolvable reference \"#/$defs/missing\": nothing at \"/$defs/missing\""},
      {R"({"$ref":"#nope"})", "/$ref: unresolvable reference \"#nope\": no anchor \"nope\""},
      {R"({"$id":"http://example.com/s#frag"})", "/$id: must not contain a non-empty fragment"},
      {R"({"$anchor":"1x"})",
       "/$anchor: must be a name of letters, digits, \"-\", \".\" and \"_\" that starts with a letter or "
       "\"_\""},
      {R"({"$defs":{"a":{"$id":"http://x/a"},"b":{"$id":"http://x/a"}}})",
       "/$defs/a: the identifier \"http://x/a\" is used by two schemas"},
      {R"({"title":5})", "/title: must be a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(compile_error(json::parse(c.schema)), c.reason);
  }
}

TEST(ValidatorCompile, OlderDialectsAndDefinitionsStillWork) {
  // Schemas written for draft-07 are common from tool servers: "definitions"
  // references and "dependencies" keep working.
  Validator v = Validator::compile(json::parse(R"({
    "$schema": "http://json-schema.org/draft-07/schema#",
    "definitions": {"name": {"type": "string"}},
    "properties": {"a": {"$ref": "#/definitions/name"}},
    "dependencies": {"a": ["b"]}
  })"));
  // The three instances separate the two old keywords: the first satisfies both, the second breaks
  // only the type reached through "definitions", and the third lacks only the "b" that
  // "dependencies" asks for.
  EXPECT_TRUE(v.is_valid(json::parse(R"({"a":"x","b":1})")));
  EXPECT_FALSE(v.is_valid(json::parse(R"({"a":1,"b":1})")));
  EXPECT_FALSE(v.is_valid(json::parse(R"({"a":"x"})")));
}

TEST(ValidatorCompile, MetaSchemaIsBundled) {
  // No loader is passed, so the reference can only be met by the bundled copy. The instances below
  // are themselves schemas, checked as plain data.
  Validator v = Validator::compile(json::parse(R"({"$ref":"https://json-schema.org/draft/2020-12/schema"})"));
  EXPECT_TRUE(v.is_valid(json::parse(R"({"type":"object","properties":{"a":{"minLength":1}}})")));
  auto found = v.validate(json::parse(R"({"properties":{"a":{"minLength":-1}}})"));
  // A single violation is expected even though the fault sits two schemas deep, and its pointer
  // leads to the bad value instead of the "properties" member that holds it.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].instance_pointer, "/properties/a/minLength");
}

TEST(ValidatorCompile, SharedAcrossThreads) {
  Validator v = Validator::compile(json::parse(R"({"items":{"pattern":"^[a-z]+$"}})"));
  // The threads borrow the validator and the counter by reference, so both must outlive the joins
  // below.
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // Threads count mismatches in an atomic and leave the assertion to the main thread. Each
        // pass makes one valid and one invalid check, 1600 checks in all, so a pattern matcher
        // with unprotected shared state has many chances to give a wrong answer.
        if (!v.is_valid(json::array({"abc", "def"}))) ++failures;
        if (v.validate(json::array({"abc", "DEF"})).size() != 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
}

// --- safety ---

TEST(ValidatorSafety, ExternalReferencesAreNeverFetched) {
  // The list mixes a public host, a loopback address, a local file and a relative name with no
  // scheme. All must be refused with the same explanation, whatever the form of the reference.
  for (const char* ref : {"https://example.com/schema.json", "http://127.0.0.1:1/x.json#/a",
                          "file:///etc/passwd", "other.json"}) {
    SCOPED_TRACE(ref);
    // The nested braces build an object with one member, not an array of two strings.
    std::string reason = compile_error(json{{"$ref", ref}});
    EXPECT_THAT(reason, HasSubstr("unresolvable reference"));
    EXPECT_THAT(reason, HasSubstr("external schemas are not fetched"));
  }
  // A "$dynamicRef" resolves through the same road.
  EXPECT_THAT(compile_error(json{{"$dynamicRef", "https://example.com/s#meta"}}),
              HasSubstr("external schemas are not fetched"));
}

TEST(ValidatorSafety, UnknownDialectIsNotFetched) {
  // Counts the requests, so that the test can tell a loader that was asked and declined from one
  // that was never asked.
  int calls = 0;
  CompileOptions options{[&](const std::string&) -> std::optional<json> {
    ++calls;
    return std::nullopt;
  }};
  // Without a loader an unknown "$schema" is read as draft 2020-12.
  Validator v = Validator::compile(json{{"$schema", "https://example.com/my-dialect"}, {"type", "string"}});
  // The number is refused by "type", which shows that the schema was still compiled and not
  // ignored because of its unknown dialect.
  EXPECT_FALSE(v.is_valid(1));
  // The loader (test-only) is asked, and its refusal changes nothing.
  Validator w =
      Validator::compile(json{{"$schema", "https://example.com/my-dialect"}, {"type", "string"}}, options);
  // The refusal is final: one compile asks for the dialect a single time.
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(w.is_valid(1));
}

TEST(ValidatorSafety, LoaderServesDocumentsAndUnknownRequiredVocabularyIsRefused) {
  // Serves two documents from memory and declines every other address, so each outcome below
  // depends on these lines alone.
  CompileOptions options{[](const std::string& uri) -> std::optional<json> {
    if (uri == "http://local.test/int.json") return json{{"type", "integer"}};
    // In "$vocabulary" the value true marks a vocabulary as required. The core one is known, so
    // the custom one must be what stops the compile.
    if (uri == "http://local.test/meta.json")
      return json::parse(R"({"$vocabulary":{"https://json-schema.org/draft/2020-12/vocab/core":true,
                                            "http://local.test/vocab/custom":true}})");
    return std::nullopt;
  }};
  Validator v = Validator::compile(json{{"items", {{"$ref", "http://local.test/int.json"}}}}, options);
  EXPECT_TRUE(v.is_valid(json::array({1, 2})));
  // The pointer locates the bad item in the instance. Nothing in it shows that the failing "type"
  // came from another document.
  EXPECT_EQ(v.validate(json::array({1, "x"})),
            (std::vector<Violation>{{"/1", "\"x\" is not of type \"integer\""}}));
  EXPECT_EQ(
      compile_error(json{{"$schema", "http://local.test/meta.json"}}, options),
      "/$schema: the meta-schema requires the unsupported vocabulary \"http://local.test/vocab/custom\"");
  // With a loader present, the reason says that no document was found. The wording about external
  // schemas not being fetched belongs to compiling without one.
  EXPECT_EQ(compile_error(json{{"$ref", "http://local.test/none.json"}}, options),
            "/$ref: unresolvable reference \"http://local.test/none.json\": no schema document at "
            "\"http://local.test/none.json\"");
}

TEST(ValidatorSafety, PatternsWithoutLinearTimeFormAreRefused) {
  // The raw strings need the extra "j" delimiter because several patterns put a closing
  // parenthesis right before a quote, which would end a plain raw string early. Messages show the
  // pattern in escaped JSON form, so a single backslash in the pattern appears doubled. The last
  // two rows have no look-around or back-reference, and their reasons name the syntax error or the
  // repetition count instead.
  const CompileCase cases[] = {
      {R"j({"pattern":"a(?=b)"})j",
       "/pattern: unsupported regular expression \"a(?=b)\": look-around assertions are not supported"},
      {R"j({"pattern":"(?<!a)b"})j",
       "/pattern: unsupported regular expression \"(?<!a)b\": look-around assertions are not supported"},
      {R"j({"pattern":"(a)\\1"})j",
       "/pattern: unsupported regular expression \"(a)\\\\1\": back-references are not supported"},
      {R"j({"patternProperties":{"(?<n>a)\\k<n>":true}})j",
       "/patternProperties: unsupported regular expression \"(?<n>a)\\\\k<n>\": back-references are not "
       "supported"},
      {R"j({"pattern":"(unclosed"})j",
       "/pattern: unsupported regular expression \"(unclosed\": missing ): (unclosed"},
      {R"j({"pattern":"a{2000}"})j",
       "/pattern: unsupported regular expression \"a{2000}\": invalid repetition size: {2000}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema);
    EXPECT_EQ(compile_error(json::parse(c.schema)), c.reason);
  }
}

TEST(ValidatorSafety, CatastrophicPatternRunsInLinearTime) {
  // A backtracking engine takes exponential time here; this one finishes at once.
  Validator v = Validator::compile(json::parse(R"({"pattern":"^(a+)+$"})"));
  // The "!" rules out a match, so a backtracking engine would try every way of splitting the run
  // of letters between the two plus signs. For 20 letters that is already 2^19, or 524288 ways,
  // and here there are 100000.
  std::string text(100000, 'a');
  text += '!';
  EXPECT_FALSE(v.is_valid(json(text)));
}

TEST(ValidatorSafety, EndlessReferenceCyclesAreRefusedAtCompile) {
  // None of these loops moves to a smaller part of the instance, so evaluation could never end.
  // The first refers straight to itself, the second goes round through two definitions and an
  // "allOf", and the third hides the cycle under "anyOf" and "not". The third is refused although
  // a string would satisfy its first branch.
  const char* schemas[] = {
      R"({"$ref":"#"})",
      R"({"$defs":{"a":{"$ref":"#/$defs/b"},"b":{"allOf":[{"$ref":"#/$defs/a"}]}},"$ref":"#/$defs/a"})",
      R"({"anyOf":[{"type":"string"},{"not":{"$ref":"#"}}]})",
  };
  for (const char* schema : schemas) {
    SCOPED_TRACE(schema);
    // Only part of the reason is compared, so the test does not depend on which point of the cycle
    // gets reported.
    EXPECT_THAT(compile_error(json::parse(schema)), HasSubstr("infinite \"$ref\" recursion"));
  }
}

TEST(ValidatorSafety, ConditionalEndlessRecursionFailsCleanly) {
  // The loop only starts for some instances, so it compiles; evaluation stops at the depth limit.
  Validator v = Validator::compile(json::parse(R"({"dependentSchemas":{"a":{"$ref":"#"}}})"));
  // Without "a" the dependent schema is not applied, and the loop never begins.
  EXPECT_TRUE(v.is_valid(json::parse(R"({"b":1})")));
  // With "a" present, "#" applies the root schema to the same object again, which still has "a",
  // and so on until the limit. Reaching it counts as a failed check, so the caller gets false and
  // not an exception or a crash.
  EXPECT_FALSE(v.is_valid(json::parse(R"({"a":1})")));
  auto found = v.validate(json::parse(R"({"a":1})"));
  ASSERT_EQ(found.size(), 1u);
  // The pointer stays empty because the recursion never enters a member. Depth here counts applied
  // schemas, not levels of the instance.
  EXPECT_EQ(found[0].instance_pointer, "");
  EXPECT_EQ(found[0].message, "schema evaluation nests deeper than 1000 levels");
}

// A depth of 3 gives "[[[]]]", where the innermost array is empty.
std::string nested_arrays_text(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Parsed, never built by copying: copying a value this deep would itself recurse.
json nested_arrays(std::size_t depth) { return json::parse(nested_arrays_text(depth)); }

TEST(ValidatorSafety, DeepSchemasAreRefused) {
  // The integer schema is the first level and each pass wraps one more around it, so the argument
  // is the exact depth: 1 gives no "items" at all.
  auto nested_items = [](std::size_t levels) {
    json schema = {{"type", "integer"}};
    // The inner schema is moved, since copying it on each pass would walk the whole nest again.
    for (std::size_t i = 1; i < levels; ++i) schema = json{{"items", std::move(schema)}};
    return schema;
  };
  // One level past the limit, 513, is refused. The next check takes exactly 512, so the two
  // together hold the boundary in place from both sides.
  EXPECT_EQ(compile_error(nested_items(kMaxSchemaDepth + 1)), "the schema nests deeper than 512 levels");
  // The deepest schema allowed still works, down to its last level.
  Validator v = Validator::compile(nested_items(kMaxSchemaDepth));
  // Of the 512 levels, 511 are "items" and the last is the integer schema, so 511 arrays bring the
  // string down to it.
  std::size_t arrays = kMaxSchemaDepth - 1;
  auto found = v.validate(json::parse(std::string(arrays, '[') + "\"x\"" + std::string(arrays, ']')));
  ASSERT_EQ(found.size(), 1u);
  // Each array adds the two characters "/0", which makes 1022 for 511 arrays.
  EXPECT_EQ(found[0].instance_pointer.size(), 2 * arrays);
  EXPECT_EQ(found[0].message, "\"x\" is not of type \"integer\"");
}

TEST(ValidatorSafety, DeepInstancesFailCleanly) {
  // Far deeper than the 1000 evaluation levels allowed, so a check that followed the data without
  // a limit would risk running out of stack.
  json deep = nested_arrays(100000);
  // A recursive schema descends with the instance and stops at the limit
  // (two evaluations per level: "items", then "$ref").
  Validator recursive = Validator::compile(json::parse(R"({"type":"array","items":{"$ref":"#"}})"));
  EXPECT_FALSE(recursive.is_valid(deep));
  auto found = recursive.validate(deep);
  // Hitting the limit ends with one violation, not one for each level that is unwound on the way
  // back.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "schema evaluation nests deeper than 1000 levels");
  std::string expected_pointer;
  // Two evaluations for each array use up the 1000 levels after 500 steps down, and the pointer
  // names that spot.
  for (int i = 0; i < 500; ++i) expected_pointer += "/0";
  EXPECT_EQ(found[0].instance_pointer, expected_pointer);

  // Shallow schemas never walk the depth; equality and messages stay bounded.
  EXPECT_TRUE(Validator::compile(json::parse(R"({"type":"array"})")).is_valid(deep));
  // Both halves are written as text and parsed together, so the deep value is never copied. They
  // are equal all the way down, which forces the comparison to go through the full depth before it
  // can answer.
  json pair = json::parse("[" + nested_arrays_text(100000) + "," + nested_arrays_text(100000) + "]");
  auto unique = Validator::compile(json::parse(R"({"uniqueItems":true})")).validate(pair);
  ASSERT_EQ(unique.size(), 1u);
  EXPECT_THAT(unique[0].message, HasSubstr("the items at indexes 0 and 1 are equal"));
  // The constant is only three arrays deep, so the values already differ at the third level, where
  // one array is empty and the other is not.
  EXPECT_FALSE(Validator::compile(json::parse(R"({"const":[[[]]]})")).is_valid(deep));
  auto typed = Validator::compile(json::parse(R"({"type":"string"})")).validate(deep);
  ASSERT_EQ(typed.size(), 1u);
  // The message keeps only the start of the value, so its length does not grow with the depth of
  // the instance.
  EXPECT_EQ(typed[0].message,
            "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[... is not of type \"string\"");
}

// A limit gives the same violations as the whole list, cut after the limit,
// wherever the cut falls (property names report at their object).
TEST(ValidatorLimit, TheFirstViolationsAreThoseOfTheWholeList) {
  // In the first row the three numbers fail "type" and the strings "a" and "c" fail "minLength",
  // five violations in all. The last row gives four, two inside the nested object and two for the
  // extra members "d" and "e", so a limit can fall inside a nested object, between keywords or
  // between extra members.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"items":{"type":"string","minLength":2}})", R"([1,"a",2,"bb",3,"c"])"},
      {R"({"propertyNames":{"maxLength":1,"pattern":"^[0-9]+$"},"required":["z"],
          "properties":{"ab":{"type":"string"}}})",
       R"({"ab":1,"cd":2,"7":3})"},
      {R"({"allOf":[{"type":"array"},{"items":{"type":"integer"}}],"maxItems":1,
          "unevaluatedItems":false,"prefixItems":[{"const":0}]})",
       R"(["a","b"])"},
      {R"({"properties":{"a":{"properties":{"b":{"type":"integer"},"c":{"type":"integer"}}}},
          "additionalProperties":false})",
       R"({"a":{"b":"x","c":"y"},"d":1,"e":2})"},
  };
  for (const auto& [schema_text, instance_text] : cases) {
    SCOPED_TRACE(schema_text);
    Validator v = Validator::compile(json::parse(schema_text));
    const json instance = json::parse(instance_text);
    const std::vector<Violation> all = v.validate(instance);
    // Guards the table itself: a row with too few violations would leave the loop below with
    // hardly any cuts to test.
    ASSERT_GE(all.size(), 4u);
    // The limit runs one past the full count, to cover the case where it is never reached and the
    // whole list must come back. With five violations the limits tried are 1 to 6.
    for (std::size_t limit = 1; limit <= all.size() + 1; ++limit) {
      const std::vector<Violation> want(all.begin(), all.begin() + std::min(limit, all.size()));
      EXPECT_EQ(v.validate(instance, limit), want) << "limit " << limit;
    }
    // Nothing asked for is taken as one: an invalid instance never looks valid.
    EXPECT_EQ(v.validate(instance, 0), std::vector<Violation>{all.front()});
  }
}

TEST(ValidatorLimit, AHugeInvalidArrayStopsAtTheLimit) {
  const json schema = json::parse(R"({"type":"array","items":{"type":"string"}})");
  json instance = json::array();
  // Every item is a number where a string is wanted, so each of the 400000 would add a violation
  // if evaluation went on.
  for (int i = 0; i < 400'000; ++i) instance.push_back(i);
  // This size alone does not prove an early stop, since a full list cut afterwards would have it
  // too. The count of applied schemas below settles that.
  EXPECT_EQ(Validator::compile(schema).validate(instance, 9).size(), 9u);

  // Counted, not timed: the root and the nine items it failed on, nothing past them.
  auto compiled = detail::compile_schema(schema, {});
  // The evaluator is called directly because the public class offers no way to read how many
  // schemas were applied.
  std::vector<Violation> found;
  std::size_t applied = 0;
  // The verdict is false even though evaluation broke off early. The counter belongs to the test
  // and is filled through the pointer in the options.
  EXPECT_FALSE(
      detail::evaluate(*compiled, instance, &found, {.max_violations = 9, .schemas_applied = &applied}));
  ASSERT_EQ(found.size(), 9u);
  // The first and last pointers, with the size of nine, show that the kept violations are those of
  // the leading items, in order.
  EXPECT_EQ(found.front().instance_pointer, "/0");
  EXPECT_EQ(found.back().instance_pointer, "/8");
  // One for the root schema and one for each of the nine items. A larger number would mean that
  // items past the limit were still visited.
  EXPECT_EQ(applied, 10u);
}

}  // namespace
}  // namespace nyx::jsonschema
