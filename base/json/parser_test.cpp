/*
 * Pins down the reader's behaviour: error texts with their positions, duplicate keys, nesting,
 * number kinds, strings and white space. Failures are mostly compared as whole messages through
 * parse_error, so a change of wording or column breaks a test. Several successful parses are
 * checked by writing the value back as text, which makes those tests depend on the writer too.
 */
#include "base/json/parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/json/error.hpp"
#include "base/json/writer.hpp"

namespace nyx::json {
namespace {

// Returns the message of the failure. Only json::Error is caught, so another exception escapes and
// fails the test.
std::string parse_error(std::string_view text, ParseOptions options = {}) {
  try {
    parse(text, options);
  } catch (const Error& e) {
    return e.what();
  }
  // Matches no expected message, so a text that parses by mistake fails the comparison and shows
  // why.
  return "(no error)";
}

TEST(JsonParser, SyntaxErrorTextsAndPositions) {
  struct Case {
    std::string text;
    const char* error;
  };
  // Columns count the offending byte where there is one, and stop at the last byte when the text
  // ends early: "[1 2]" fails on the 2 at column 4, "[1" at column 2.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({,})", "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"falsy", "expected ident at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e999", "number out of range at line 1 column 8"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  }", "trailing characters at line 3 column 3"},
      {"[\n  1,\n  2\n  3]", "expected `,` or `]` at line 4 column 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonParser, ErrorCarriesItsPosition) {
  try {
    parse("[\n1,]");
    // Reached when parse returns normally; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.line(), 2u);
    EXPECT_EQ(e.column(), 3u);
  }
}

TEST(JsonParser, DuplicateKeysRefusedAtEveryDepth) {
  EXPECT_EQ(parse_error(R"({"a":1,"a":2})"), "duplicate field `a` at line 1 column 10");
  // The column is that of the second key's closing quote, 5, and the space before the colon does
  // not move it.
  EXPECT_EQ(parse_error("{\n  \"a\": 1,\n  \"a\" : 2\n}"), "duplicate field `a` at line 3 column 5");
  EXPECT_EQ(parse_error(R"([{"x":{"k":[],"k":{}}}])"), "duplicate field `k` at line 1 column 17");
  // Different keys that only look alike are fine.
  EXPECT_EQ(parse(R"({"a":1,"A":2,"a ":3})").size(), 3u);
}

TEST(JsonParser, DuplicateKeysKeepLastWhenAskedTo) {
  // Covers a repeat at the top level and one inside a nested object. The number under "a" gives
  // way to a later value of another kind.
  Value v = parse(R"({"a":1,"b":{"c":1,"c":[2]},"a":{"z":0}})", {.duplicates = Duplicates::keep_last});
  EXPECT_EQ(to_string(v), R"({"a":{"z":0},"b":{"c":[2]}})");
}

// A plain value inside a strictly read record: repeats keep the last inside
// it, at any depth, and stay refused around it.
TEST(JsonParser, PlainMembersKeepLastInsideOnly) {
  // The options keep only a span over this array, so it has to outlive each parse that uses them.
  static constexpr std::string_view kPlain[] = {"input"};
  const ParseOptions options{.plain_members = kPlain};
  // "input" is recognised at any level, here inside an array element and at the top, and the
  // relaxed rule reaches the objects nested in it.
  Value v = parse(R"({"c":[{"input":{"a":1,"a":{"b":1,"b":2}}}],"input":[{"x":0,"x":3}]})", options);
  EXPECT_EQ(to_string(v), R"({"c":[{"input":{"a":{"b":2}}}],"input":[{"x":3}]})");
  // The three refusals are a repeat of the plain member's own name, a repeat around it, and a
  // repeat in a sibling read after it. The last one shows that the strict rule comes back once the
  // plain value ends.
  EXPECT_THROW(parse(R"({"input":{},"input":{}})", options), Error);
  EXPECT_THROW(parse(R"({"c":{"input":1},"c":2})", options), Error);
  EXPECT_THROW(parse(R"({"input":{"a":1},"d":{"a":1,"a":2}})", options), Error);
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParser, NestingLimit) {
  EXPECT_NO_THROW(parse(nested(127)));
  EXPECT_EQ(parse_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  // Each round adds the five bytes {"a": so the 128th brace stands at column 127 * 5 + 1 = 636.
  for (int i = 0; i < 128; ++i) objects += R"({"a":)";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 636");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonParser, NumberKinds) {
  // Pairs of neighbours straddle the integer limits: 2^64 - 1 stays unsigned while 2^64 turns into
  // a double, and -2^63 stays signed while the next lower integer turns into a double.
  Value v = parse(
      "[0, 5, 18446744073709551615, 18446744073709551616, -1, -9223372036854775808,"
      " -9223372036854775809, -0, 3.0, 1e3, 1E3, 2.5e-1, 1e-400, -1e-400, 0.1]");
  ASSERT_EQ(v.size(), 15u);
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_EQ(v[1].get<std::uint64_t>(), 5u);
  EXPECT_TRUE(v[2].is_number_unsigned());
  EXPECT_EQ(v[2].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_EQ(v[3].get<double>(), 18446744073709551616.0);
  // is_number_integer is true for unsigned values as well, so the second test is what shows the
  // value is signed.
  EXPECT_TRUE(v[4].is_number_integer() && !v[4].is_number_unsigned());
  EXPECT_EQ(v[4].get<std::int64_t>(), -1);
  EXPECT_EQ(v[5].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v[5].is_number_integer() && !v[5].is_number_unsigned());
  EXPECT_TRUE(v[6].is_number_float());
  EXPECT_EQ(v[6].get<double>(), -9223372036854775809.0);
  EXPECT_TRUE(v[7].is_number_float());
  EXPECT_TRUE(std::signbit(v[7].get<double>()));
  for (int i : {8, 9, 10, 11, 12, 13, 14}) EXPECT_TRUE(v[i].is_number_float()) << i;
  EXPECT_EQ(v[9].get<double>(), 1000.0);
  EXPECT_EQ(v[11].get<double>(), 0.25);
  // Exponents too small for a double give zero instead of an error, and the negative one keeps its
  // sign.
  EXPECT_EQ(v[12].get<double>(), 0.0);
  EXPECT_TRUE(std::signbit(v[13].get<double>()));
  EXPECT_EQ(v[14].get<double>(), 0.1);
  EXPECT_EQ(to_string(v),
            "[0,5,18446744073709551615,1.8446744073709552e19,-1,-9223372036854775808,"
            "-9.223372036854776e18,-0.0,3.0,1000.0,1000.0,0.25,0.0,-0.0,0.1]");
}

TEST(JsonParser, StringsAndEscapes) {
  Value v = parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u4e2d\ud83d\ude00", "é中😀", ""])");
  EXPECT_EQ(v[0], "\"\\/\b\f\n\r\t");
  EXPECT_EQ(v[1], "é中😀");
  EXPECT_EQ(v[2], "é中😀");
  EXPECT_EQ(v[3], "");
}

// Strings are scanned eight bytes at a time: every special byte is seen at
// every offset within a block and in the tail.
TEST(JsonParser, SpecialBytesAtEveryOffsetOfALongString) {
  // The special byte moves from offset 0 to 20 while the filler around it totals 20 bytes, so it
  // meets every place in an eight-byte block.
  for (std::size_t at = 0; at <= 20; ++at) {
    const std::string a(at, 'a'), b(20 - at, 'b');
    EXPECT_EQ(parse("\"" + a + "\\n" + b + "\"").get<std::string>(), a + "\n" + b) << at;
    EXPECT_EQ(parse("\"" + a + "é😀" + b + "\"").get<std::string>(), a + "é😀" + b) << at;
    // 0x7f is not among the control characters JSON forbids, so it passes through unchanged.
    EXPECT_EQ(parse("\"" + a + "\x7f" + b + "\"").get<std::string>(), a + "\x7f" + b) << at;
    // The opening quote takes column 1 and the filler the next `at` columns, which puts the
    // offending byte at `at` + 2.
    const std::string column = std::to_string(at + 2);
    EXPECT_EQ(parse_error("\"" + a + "\x01" + b + "\""),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(parse_error("\"" + a + "\xff" + b + "\""),
              "invalid unicode code point at line 1 column " + column);
    // A three-byte sequence cut after two bytes is reported at its first byte, hence the same
    // column as for a single bad byte.
    EXPECT_EQ(parse_error("\"" + a + "\xe2\x82" + b + "\""),
              "invalid unicode code point at line 1 column " + column);
    // The closing quote ends the string wherever it falls.
    EXPECT_EQ(parse("[\"" + a + "\",\"" + b + "\"]").dump(), "[\"" + a + "\",\"" + b + "\"]");
  }
}

TEST(JsonParser, WhiteSpaceIsOnlyJsonWhiteSpace) {
  EXPECT_EQ(parse(" \t\r\n{ \"a\" :\n[ 1 , 2 ] } \n").dump(), R"({"a":[1,2]})");
  // A no-break space is not white space here.
  EXPECT_EQ(parse_error("\xC2\xA0"
                        "1"),
            "expected value at line 1 column 1");
  // The no-break space is two bytes long, but only the first is counted, giving column 2.
  EXPECT_EQ(parse_error("1\xC2\xA0"), "trailing characters at line 1 column 2");
}

TEST(JsonParser, RoundTripsThroughTheWriter) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,1e16,1e-7,"x\u0001y",null,true,false],"b":{},"c":[]})",
      R"([18446744073709551615,-9223372036854775808,0.30000000000000004,"é/"])",
  };
  // Equality holds because the texts are already in the writer's form: no spaces, keys in sorted
  // order, and numbers in their shortest layout.
  for (const char* t : texts) EXPECT_EQ(to_string(parse(t)), t);
}

}  // namespace
}  // namespace nyx::json
