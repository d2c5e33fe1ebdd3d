/*
 * Follows an answer from message to accepted value: raw texts are gathered, JSON candidates are
 * cut out of them, each is validated, and the resolver returns the first that fits. The early
 * tests cover each stage alone, and the later ones run the resolver over whole texts. Order is
 * checked throughout, because the first acceptable candidate wins and the first failure is the one
 * reported.
 */
#include "core/llm/structured/resolution.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "core/llm/structured/candidates.hpp"
#include "core/llm/structured/json_equality.hpp"
#include "core/llm/structured/validation.hpp"

namespace nyx::llm::structured {
namespace {

using json::parse;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Empty text adds no block at all, so `answer("")` has no content. Tool calls are placed after the
// text, which shows that their leading place among the candidates comes from the extraction and
// not from the message.
Message answer(std::string text, std::optional<std::string> reasoning = std::nullopt,
               std::vector<ContentBlock::ToolUse> calls = {}) {
  Message m{"assistant", {}, std::move(reasoning)};
  if (!text.empty()) m.content.emplace_back(ContentBlock::Text{std::move(text)});
  for (auto& call : calls) m.content.emplace_back(std::move(call));
  return m;
}

TEST(RawCandidates, OrderTrimAndDistinct) {
  // Text and reasoning are the same once trimmed, so only one candidate remains.
  auto m = answer("  {\"a\": 1}  ", "{\"a\": 1}");
  EXPECT_THAT(extract_raw_candidates(m, StructuredMode::Json), ElementsAre("{\"a\": 1}"));

  EXPECT_TRUE(extract_raw_candidates(answer(""), StructuredMode::Tool).empty());

  // The first call's arguments come before the text, written compactly with sorted keys. The
  // second call's `{}` is not among the candidates.
  m = answer("text", "thinking",
             {{"c1", "emit_x", parse(R"({"b":2,"a":1})")}, {"c2", "emit_x", parse("{}")}});
  EXPECT_THAT(extract_raw_candidates(m, StructuredMode::Tool),
              ElementsAre(R"({"a":1,"b":2})", "text", "thinking"));
  // Only Tool mode looks at tool calls.
  EXPECT_THAT(extract_raw_candidates(m, StructuredMode::Prompt), ElementsAre("text", "thinking"));

  std::vector<std::string> list;
  // U+3000, the ideographic space, is trimmed like an ordinary one, so this entry is blank and is
  // not added.
  push_candidate(list, " \u3000 ");
  push_candidate(list, "x");
  // Becomes "x" after trimming and is dropped as a repeat.
  push_candidate(list, "\nx\n");
  EXPECT_THAT(list, ElementsAre("x"));
}

// Candidates follow their order in the text. The closing `{"a":1}` repeats the first one and is
// dropped, which leaves three out of four.
TEST(JsonCandidates, SourcesInOrder) {
  auto list =
      extract_json_candidates(R"(Result: {"a":1} or {"a":1.0} and [1] {"a":1})", EnvelopeKind::Direct);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(json_equal(list[0], parse(R"({"a":1})")));
  EXPECT_TRUE(json_equal(list[1], parse(R"({"a":1.0})")));  // 1.0 is not 1
  EXPECT_TRUE(json_equal(list[2], parse("[1]")));

  // The fenced object comes first, and the array inside it is then a candidate of its own. The
  // resolver relies on such inner spans when the outer value does not fit.
  list = extract_json_candidates("```json\n{\"b\": [2]}\n```", EnvelopeKind::Direct);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], parse(R"({"b":[2]})"));
  EXPECT_EQ(list[1], parse("[2]"));

  // Scalars count only as the whole text or fenced block, and only under a Value envelope.
  EXPECT_TRUE(extract_json_candidates("\"red\"", EnvelopeKind::Direct).empty());
  EXPECT_TRUE(extract_json_candidates("\"red\"", EnvelopeKind::Elements).empty());
  list = extract_json_candidates("```\n\"red\"\n```", EnvelopeKind::Value);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], parse("\"red\""));
}

TEST(Validation, MessagesCarryPointers) {
  auto schema = parse(R"({"type":"object","required":["name"],
                          "properties":{"items":{"type":"array","items":{"type":"integer"}}}})");
  // No value means no violations, so false is the passing result here.
  EXPECT_FALSE(validate_against_schema(parse(R"({"name":"x","items":[1]})"), schema));

  // Two faults in one value: `name` is missing at the root, and "a" at index 0 is not an integer.
  auto errors = validate_against_schema(parse(R"({"items":["a"]})"), schema);
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->size(), 2u);
  // Sorting frees the test from the validator's order; "$" comes before "/" in ASCII, so the root
  // error is first.
  std::vector<std::string> sorted = *errors;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_THAT(sorted[0], StartsWith("$: "));
  EXPECT_THAT(sorted[1], StartsWith("/items/0: "));

  // A reference to a remote schema counts as a schema that does not compile, and the prefix must
  // appear only once in the text.
  errors = validate_against_schema(parse("{}"), parse(R"({"$ref":"https://example.com/s.json"})"));
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->size(), 1u);
  EXPECT_THAT((*errors)[0], StartsWith("invalid JSON Schema: "));
  EXPECT_THAT((*errors)[0], ::testing::Not(::testing::HasSubstr("invalid JSON Schema: invalid JSON Schema")));
}

// When `raw_text` is left null, the accepted value is expected to come from the first raw text.
struct ResolveCase {
  const char* name;
  const char* schema;
  std::vector<std::string> raw;
  const char* value;  // nullptr: nothing resolved
  const char* raw_text = nullptr;
};

// In the wrong-value row, "blue" fails both bare and wrapped. In the last row the extra `more`
// breaks the wrapper's ban on additional members, so the object is refused, and the inner `[1]` is
// then accepted as a bare array.
TEST(ResolveStructured, AcceptsPlainAndWrappedAnswers) {
  const char* colours = R"({"enum":["red","green"]})";
  const char* ints = R"({"type":"array","items":{"type":"integer"}})";
  const char* person = R"({"type":"object","required":["name"],"properties":{"name":{"type":"string"}}})";
  const ResolveCase cases[] = {
      {"bare enum string", colours, {"\"red\""}, "\"red\""},
      {"enum through the envelope", colours, {R"({"value":"green"})"}, "\"green\""},
      {"enum wrong value", colours, {R"({"value":"blue"})"}, nullptr},
      {"bare array", ints, {"[1, 2]"}, "[1,2]"},
      {"array through the envelope", ints, {R"({"elements":[1, 2]})"}, "[1,2]"},
      {"direct never takes scalars", R"({"type":"object"})", {"\"x\""}, nullptr},
      {"object after prose", person, {R"(Here: {"name":"Ada"})"}, R"({"name":"Ada"})"},
      {"second raw candidate", person, {"{}", R"({"name":"Bo"})"}, R"({"name":"Bo"})", R"({"name":"Bo"})"},
      {"later span in one text", person, {R"({"x":1} then {"name":"Cy"})"}, R"({"name":"Cy"})"},
      {"inner span when the envelope has extra members", ints, {R"({"elements":[1],"more":2})"}, "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto schema = parse(c.schema);
    auto r = resolve_structured(c.raw, schema, SchemaEnvelope::for_schema(schema));
    if (!c.value) {
      EXPECT_FALSE(r.resolved);
      continue;
    }
    ASSERT_TRUE(r.resolved);
    // json_equal is stricter than needed for most rows, as it also tells 1 from 1.0.
    EXPECT_TRUE(json_equal(r.resolved->value, parse(c.value)));
    EXPECT_EQ(r.resolved->raw_text, c.raw_text ? c.raw_text : c.raw[0]);
  }
}

TEST(ResolveStructured, ReportsTheFirstFailureAndFirstRaw) {
  auto schema = parse(R"({"type":"object","required":["name"]})");
  // The three texts keep the two reports apart: "no json" is the first raw text but yields no
  // candidate, so the first failure comes from the second text, and the third does not replace it.
  std::vector<std::string> raw = {"no json", R"({"x":1})", R"({"y":2})"};
  auto r = resolve_structured(raw, schema, EnvelopeKind::Direct);
  EXPECT_FALSE(r.resolved);
  ASSERT_TRUE(r.first_failure);
  EXPECT_EQ(r.first_failure->raw_text, R"({"x":1})");
  ASSERT_EQ(r.first_failure->errors.size(), 1u);
  EXPECT_THAT(r.first_failure->errors[0], StartsWith("$: "));
  EXPECT_EQ(r.first_raw, "no json");

  // With no raw texts, all three results stay empty.
  r = resolve_structured({}, schema, EnvelopeKind::Direct);
  EXPECT_FALSE(r.resolved);
  EXPECT_FALSE(r.first_failure);
  EXPECT_FALSE(r.first_raw);

  // Under an envelope the kept errors are those against the caller's schema.
  auto colours = parse(R"({"enum":["red"]})");
  // The whole object is not "red", which is an error at the root. An error against the wrapped
  // schema would point to `/value` instead.
  r = resolve_structured({R"({"value":"blue"})"}, colours, EnvelopeKind::Value);
  ASSERT_TRUE(r.first_failure);
  EXPECT_EQ(r.first_failure->errors.size(), 1u);
  EXPECT_THAT(r.first_failure->errors[0], StartsWith("$: "));

  // A schema that does not compile fails every candidate with its reason.
  r = resolve_structured({"{}"}, parse(R"({"type":"nonsense"})"), EnvelopeKind::Direct);
  ASSERT_TRUE(r.first_failure);
  EXPECT_THAT(r.first_failure->errors, ElementsAre(StartsWith("invalid JSON Schema: ")));
}

// The kind is derived from the schema, so the same call accepts both a wrapped array and a bare
// one inside a fence.
TEST(ParseValidatedOutput, UsesTheSchemasEnvelope) {
  auto ints = parse(R"({"type":"array","items":{"type":"integer"}})");
  EXPECT_EQ(parse_validated_output(R"({"elements":[3]})", ints), parse("[3]"));
  EXPECT_EQ(parse_validated_output("```json\n[4]\n```", ints), parse("[4]"));
  EXPECT_FALSE(parse_validated_output(R"(["a"])", ints));
  // The text is taken as it is, untrimmed; blank text gives nothing.
  EXPECT_FALSE(parse_validated_output("  ", ints));
}

}  // namespace
}  // namespace nyx::llm::structured
