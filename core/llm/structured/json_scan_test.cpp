/*
 * Checks the helpers that dig JSON out of a model's reply: stripping a code fence, finding
 * bracketed spans, locating where JSON starts and turning the find into a parsed value. Most tests
 * walk a table of cases in one loop, and SCOPED_TRACE adds the input to a failure message, since
 * the line number alone would not tell the cases apart. Where a parsed value is expected, it is
 * written as JSON text and read with json::parse. The last test covers json_equal, which keeps
 * integers and floats apart.
 */
#include "core/llm/structured/json_scan.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "core/llm/structured/extract_json.hpp"
#include "core/llm/structured/json_equality.hpp"

namespace nyx::llm::structured {
namespace {

using json::parse;

// With the opener on its own line, the newline before the closing fence stays part of the inner
// text, as the first case shows. When fence and value share one line, the spaces around the value
// go.
TEST(StripCodeFence, Openers) {
  struct Case {
    const char* text;
    const char* inner;  // nullptr: no fenced block
  };
  const Case cases[] = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}\n"},
      {"```json\r\n{\"a\":1}\r\n```", "{\"a\":1}\r\n"},
      {"```\n[1]\n```", "[1]\n"},
      {"```\r\n[1]```", "[1]"},
      {"```json {\"a\":1} ```", "{\"a\":1}"},
      {"```JSON\n{}\n```", "JSON\n{}"},                            // the bare opener, trimmed
      {"```json\n{}\n``` and ```more```", "{}\n``` and ```more"},  // up to the last fence
      {"```json\n{\"a\":1}", nullptr},                             // never closed
      {"text ```json\n{}\n```", nullptr},                          // must open the text
      {"```", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto inner = strip_code_fence(c.text);
    if (c.inner) {
      ASSERT_TRUE(inner.has_value());
      EXPECT_EQ(*inner, c.inner);
    } else {
      EXPECT_FALSE(inner.has_value());
    }
  }
}

// In {"a":"}"} the first closing brace sits inside a string, so the span must run on to the second
// one. An escaped quote must not end the string either.
TEST(FindBalanced, StringAwareSpans) {
  struct Case {
    const char* text;
    char open, close;
    const char* span;  // nullptr: nothing
  };
  const Case cases[] = {
      {R"(x {"a":"}"} y)", '{', '}', R"({"a":"}"})"},
      {R"({"a":"\"}"})", '{', '}', R"({"a":"\"}"})"},
      {R"("{" {"b":1})", '{', '}', R"({"b":1})"},  // a brace inside a leading string is skipped
      {R"({"a":[1,{"b":2}]} tail)", '{', '}', R"({"a":[1,{"b":2}]})"},
      {R"({"a":[}] [1,2])", '[', ']', R"([}])"},  // the other pair plays no part
      {R"({"a":1)", '{', '}', nullptr},
      {R"({ {"b":1})", '{', '}', nullptr},  // the first span never closes; later ones are not tried
      {"no brackets", '{', '}', nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto span = find_balanced(c.text, c.open, c.close);
    if (c.span) {
      ASSERT_TRUE(span.has_value());
      EXPECT_EQ(*span, c.span);
    } else {
      EXPECT_FALSE(span.has_value());
    }
  }
}

// An unclosed span at the end does not spoil the ones found before it. In the last case the quote
// after the first brace opens a string that ends just before the letter a; the next quote opens
// another, which hides the closing brace, so no span comes out.
TEST(FindAllBalanced, SuccessiveSpans) {
  using V = std::vector<std::string>;
  EXPECT_EQ(find_all_balanced(R"(first {"a":1} then {"b":"}"} end)", '{', '}'),
            (V{R"({"a":1})", R"({"b":"}"})"}));
  EXPECT_EQ(find_all_balanced(R"({"a":1} and {"b":2)", '{', '}'), (V{R"({"a":1})"}));
  EXPECT_EQ(find_all_balanced(R"([1] [2,[3]] [)", '[', ']'), (V{"[1]", "[2,[3]]"}));
  EXPECT_EQ(find_all_balanced("none", '{', '}'), V{});
  // After a span the flag starts off again, even after an odd quote inside it.
  EXPECT_EQ(find_all_balanced(R"({"} {"a":1})", '{', '}'), V{});
}

// The offset points at the bracket itself: 3 backticks, 4 letters and a newline put it at 8 in the
// first case. A bracket inside quotes does not count.
TEST(FindJsonStart, Offsets) {
  struct Case {
    const char* text;
    std::optional<std::size_t> start;
  };
  const Case cases[] = {
      {"```json\n{\"a\":1}", 8},
      {"Here: [1", 6},
      {"```\n[", 4},
      {"{", 0},
      {R"(say "{ not json" )", std::nullopt},
      {"```", std::nullopt},
      {"```json", std::nullopt},
      {"", std::nullopt},
      {"prose only", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(find_json_start(c.text), c.start);
  }
}

// A candidate that does not parse is passed over for a later one, so the broken object gives way
// to [3]. With two good values the first wins.
TEST(ExtractJsonValue, FindsTheFirstObjectOrArray) {
  struct Case {
    const char* text;
    const char* value;
  };
  const Case cases[] = {
      {R"(Sure! Here it is: {"a": [1, 2]} Hope this helps.)", R"({"a":[1,2]})"},
      {"```json\n{\"a\": 1}\n```", R"({"a":1})"},
      {"[1,2]", "[1,2]"},
      {"  \n{\"x\": true}\n ", R"({"x":true})"},
      {R"(list: [1, 2] and more)", "[1,2]"},
      {R"({"a": 1} {"b": 2})", R"({"a":1})"},
      {R"(broken {"a": } but [3])", "[3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(extract_json_value(c.text), parse(c.value));
  }
  // Bare scalars fail just like prose, cut-off JSON and empty text, all with the same message.
  for (const char* text : {"42", "true", "no json here", "{\"a\": ", ""}) {
    SCOPED_TRACE(text);
    try {
      extract_json_value(text);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "No valid JSON object found in LLM output");
    }
  }
}

TEST(TryParseJson, CompleteTextsOnly) {
  EXPECT_EQ(try_parse_json(" [1] \n"), parse("[1]"));
  EXPECT_FALSE(try_parse_json("[1] x"));
  EXPECT_FALSE(try_parse_json("\u00a0[1]"));  // only JSON white space around the value
  EXPECT_EQ(try_parse_json(R"({"a":1,"a":2})"), parse(R"({"a":2})"));
  // 200 nested arrays are well formed but deeper than the parser's nesting limit, so the result is
  // empty.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_FALSE(try_parse_json(deep));
}

// The pair of -1 and 18446744073709551615 shares one 64-bit pattern, so a comparison that merely
// cast one side to the other's type would wrongly call them equal.
TEST(JsonEqual, IntegersAndFloatsDiffer) {
  struct Case {
    json::Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {parse("1"), parse("1.0"), false},
      {parse("[1]"), parse("[1.0]"), false},
      {parse(R"({"a":1})"), parse(R"({"a":1.0})"), false},
      {parse("1.5"), parse("1.5"), true},
      {json::Value(std::int64_t{3}), json::Value(std::uint64_t{3}), true},
      {json::Value(std::int64_t{-1}), json::Value(std::uint64_t{18446744073709551615u}), false},
      {parse(R"({"a":[1,{"b":null}]})"), parse(R"({"a":[1,{"b":null}]})"), true},
      {parse(R"({"a":1})"), parse(R"({"b":1})"), false},
      {parse(R"({"a":1})"), parse(R"({"a":1,"b":2})"), false},
      {parse("[1,2]"), parse("[2,1]"), false},
      {parse("\"1\""), parse("1"), false},
      {parse("0"), parse("false"), false},
      {parse("null"), parse("null"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.dump() + " vs " + c.b.dump());
    EXPECT_EQ(json_equal(c.a, c.b), c.equal);
    // The swapped call checks that the answer does not depend on the argument order.
    EXPECT_EQ(json_equal(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace nyx::llm::structured
