/*
 * Runs parse_partial_json over tables of cut-off texts. A row gives a text, the JSON it should
 * read as and whether the result counts as partial; check() runs one row, parsing the expected
 * JSON with the plain parser and comparing by json_equal. The last test walks the prefixes of one
 * document instead and asks less of them: an object or nothing.
 */
#include "core/llm/structured/partial_json.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/llm/structured/json_equality.hpp"

namespace nyx::llm::structured {
namespace {

struct Case {
  // `partial` is compared only when `value` is set; a row that expects nothing leaves it unread.
  const char* text;
  const char* value;  // nullptr: nothing
  bool partial = true;
};

void check(const Case& c) {
  SCOPED_TRACE(c.text);
  auto got = parse_partial_json(c.text);
  if (!c.value) {
    // The message is built only when the expectation fails, that is when `got` holds a value, so
    // the dereference never meets an empty optional.
    EXPECT_FALSE(got.has_value()) << json::to_string(got->value);
    return;
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(json_equal(got->value, json::parse(c.value))) << json::to_string(got->value);
  EXPECT_EQ(got->partial, c.partial);
}

TEST(ParsePartialJson, Arrays) {
  // A number is kept up to its last valid form: "[1.5e" loses the bare exponent and reads as 1.5,
  // and "[1, -" loses the lone minus. Prose after the closing bracket makes the result partial,
  // while trailing spaces do not.
  const Case cases[] = {
      {"[1, [2, 3", "[1, [2, 3]]"},
      {"[1, 2,", "[1, 2]"},
      {"[true, fa", "[true, false]"},
      {"[nu", "[null]"},
      {"[t", "[true]"},
      {"[1.5e", "[1.5]"},
      {"[1.5", "[1.5]"},
      {"[1, -", "[1]"},
      {"[-", nullptr},
      {"[1] and then some prose", "[1]"},
      {"[]", "[]", false},
      {"  [1, 2]  ", "[1, 2]", false},
      {"[", "[]"},
      {"[\"a\", \"b", R"(["a", "b"])"},
      {"[[], [1", "[[], [1]]"},
      {"[1.0, 2", "[1.0, 2]"},
      {"[false,", "[false]"},
      {"[true]x", "[true]"},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParsePartialJson, Objects) {
  // A member is kept only if its value can be completed: `"b":` is dropped with its key, but `"b":
  // tr` becomes true.
  const Case cases[] = {
      {R"({"name": "Ada Lov)", R"({"name": "Ada Lov"})"},
      {R"({"a": 1, "b")", R"({"a": 1})"},
      {R"({"a": 1, "b":)", R"({"a": 1})"},
      {R"({"a": 1, "b": )", R"({"a": 1})"},
      {R"({"a": 1, "bc)", R"({"a": 1})"},
      {R"({"a": 1, )", R"({"a": 1})"},
      {R"({"a": [1, {"b": tr)", R"({"a": [1, {"b": true}]})"},
      {R"({"a": {"b": {)", R"({"a": {"b": {}}})"},
      {R"({"a": -)", R"({})"},
      {R"({"a": 12)", R"({"a": 12})"},
      {R"({"a": "x"}, "more")", R"({"a": "x"})"},
      {R"({)", R"({})"},
      {R"({"a": 1})", R"({"a": 1})", false},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParsePartialJson, StringsAndEscapes) {
  const Case cases[] = {
      {R"(["a\)", R"(["a"])"},
      {R"(["a\n)", R"(["a\n"])"},
      {R"(["ab\u12)", R"(["ab"])"},
      {R"(["ab\u0041)", R"(["abA"])"},
      {R"(["a\"b)", R"(["a\"b"])"},
      {"[\"na\xc3\xafve", "[\"na\xc3\xafve\"]"},
      {"[\"\xe6\x97\xa5\xe6\x9c\xac", "[\"\xe6\x97\xa5\xe6\x9c\xac\"]"},
      {R"({"a": "]}")", R"({"a": "]}"})"},
  };
  for (const auto& c : cases) check(c);
}

TEST(ParsePartialJson, NothingUsable) {
  // A top-level scalar gives nothing even when it is whole, as do "42" and "true".
  const Case cases[] = {
      {"", nullptr},
      {"   ", nullptr},
      {"\"unfinished", nullptr},
      {"42", nullptr},
      {"prose without brackets", nullptr},
      {"true", nullptr},
      {"\"done\"", nullptr},
      {"[1 2", nullptr},
  };
  for (const auto& c : cases) check(c);
}

// Every prefix of a document reads without failing, and once the document is
// whole it reads back as itself, not partial.
TEST(ParsePartialJson, EveryPrefixOfADocument) {
  const std::string doc =
      R"({"title": "Plan \"A\"", "steps": [{"id": 1, "done": false, "eta": -2.5e3}, {"id": 2, "tags": ["x", "y\u00e9"], "note": null}], "ok": true})";
  // `<=` takes in the whole text as the last prefix; the first is empty.
  for (std::size_t n = 0; n <= doc.size(); ++n) {
    auto got = parse_partial_json(std::string_view(doc).substr(0, n));
    if (got) {
      EXPECT_TRUE(got->value.is_object()) << n;
    }
  }
  auto whole = parse_partial_json(doc);
  ASSERT_TRUE(whole.has_value());
  EXPECT_FALSE(whole->partial);
  EXPECT_TRUE(json_equal(whole->value, json::parse(doc)));
}

}  // namespace
}  // namespace nyx::llm::structured
