/*
 * Checks the JSON writers against literal texts and against each other. Strings are covered first,
 * then whole values, then records streamed through Writer. One shared series of calls is also run
 * through both Writer and CountingWriter, whose sizes must agree. The Sample record supplies a
 * field of each main kind for the streaming and counting tests.
 */
#include "base/json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace nyx::json {
namespace {

TEST(JsonStringEscape, EscapesOnlyQuotesBackslashesAndControls) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The NUL case gives its length, as a string built from the bare literal would end before it.
  // For the encoded surrogate, 0xED allows a second byte up to 0x9F, so 0xA0 breaks the sequence
  // after one byte; 0xA0 and 0x80 cannot start one either, which makes three replacements.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},                                          // DEL is not a control character here
      {"a/b", R"("a/b")"},                                           // "/" stays
      {"é中😀", "\"é中😀\""},                                          // non-ASCII stays raw
      {"\xff", "\"\xEF\xBF\xBD\""},                                  // invalid byte -> U+FFFD
      {"a\xe2\x82z", "\"a\xEF\xBF\xBDz\""},                          // truncated sequence -> one U+FFFD
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate -> one each
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.out;
    // Measuring is held to the written text, so the two cannot drift apart unnoticed.
    EXPECT_EQ(string_length(c.in), out.size()) << c.out;
  }
}

// Long strings are scanned eight bytes at a time: a special byte must be
// found at every offset within a block and in the tail.
TEST(JsonStringEscape, SpecialBytesAtEveryOffsetOfALongString) {
  struct Special {
    std::string raw;
    std::string written;
  };
  const Special specials[] = {
      {"\x01", "\\u0001"},
      {"\x1f", "\\u001f"},
      {"\n", "\\n"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\x7f", "\x7f"},
      {"\x20", " "},
      {"é", "é"},
      {"😀", "😀"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe2\x82", "\xEF\xBF\xBD"},
  };
  for (const auto& sp : specials) {
    // The filler is 20 bytes in total, so the special byte moves through two full blocks and into
    // the tail. At 20 it ends the string: there the cut-off "\xe2\x82" is stopped by the end of
    // the text, at other offsets by the "b" after it.
    for (std::size_t at = 0; at <= 20; ++at) {
      std::string in = std::string(at, 'a') + sp.raw + std::string(20 - at, 'b');
      std::string out;
      append_string(out, in);
      EXPECT_EQ(out, "\"" + std::string(at, 'a') + sp.written + std::string(20 - at, 'b') + "\"")
          << sp.written << " at " << at;
      EXPECT_EQ(string_length(in), out.size()) << sp.written << " at " << at;
    }
  }
}

// Keys are given out of order to show the sorting by byte: "B" (0x42) comes before "a" (0x61). The
// extremes of both 64-bit kinds must stay exact, 1.0 must keep its fraction, and 0.85f shows the
// digits gained by widening to double.
TEST(JsonValueWriter, CompactKeepsSortedKeysAndNumberKinds) {
  Value v = {{"b", 1},
             {"a", -1},
             {"c", std::numeric_limits<std::uint64_t>::max()},
             {"d", std::numeric_limits<std::int64_t>::min()},
             {"e", 1.0},
             {"f", nullptr},
             {"g", {true, false}},
             {"B", "upper before lower"},
             {"h", 0.85f}};
  EXPECT_EQ(to_string(v),
            R"({"B":"upper before lower","a":-1,"b":1,"c":18446744073709551615,)"
            R"("d":-9223372036854775808,"e":1.0,"f":null,"g":[true,false],"h":0.8500000238418579})");
}

TEST(JsonValueWriter, OrderedValueKeepsInsertionOrder) {
  OrderedValue v;
  v["z"] = 1;
  // Pairs that begin with a string make an object, so this checks that the insertion order holds
  // in nested levels too.
  v["a"] = {{"y", 2}, {"b", 3}};
  EXPECT_EQ(to_string(v), R"({"z":1,"a":{"y":2,"b":3}})");
}

TEST(JsonValueWriter, NonFiniteDoublesAreNull) {
  // The finite 1e16 shows that null replaces single elements and not the whole array.
  Value v = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e16};
  EXPECT_EQ(to_string(v), "[null,null,1e16]");
}

TEST(JsonValueWriter, PrettyLayout) {
  // Has empty containers as members, as an element and two levels down, since they must stay on
  // one line wherever they stand.
  Value v = Value::parse(R"({"a":[1,2,{}],"b":{},"c":[],"d":{"x":[[]],"y":"s"}})");
  EXPECT_EQ(to_string_pretty(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2,\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"x\": [\n"
            "      []\n"
            "    ],\n"
            "    \"y\": \"s\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_string_pretty(Value::object()), "{}");
  EXPECT_EQ(to_string_pretty(Value::array()), "[]");
  // A scalar on its own gets no indentation and no line break at the end.
  EXPECT_EQ(to_string_pretty(Value(3)), "3");
}

// A record with fields of every kind, written in declared order.
struct Sample {
  std::string name;
  float weight;
  double score;
  std::uint64_t count;
  // Narrower than 64 bits, so it takes the integral template, which widens it to std::int64_t.
  std::int32_t delta;
  std::optional<std::string> note;
  // Written twice in to_json: optional_field drops it when absent, while field writes null.
  std::optional<std::string> missing;
  Value meta;
  std::vector<std::string> tags;

  // Having this member makes Sample a WritableRecord, so both writers accept it through value()
  // and in field().
  void to_json(Writer& w) const {
    w.begin_object()
        .field("name", name)
        .field("weight", weight)
        .field("weight_widened", static_cast<double>(weight))
        .field("score", score)
        .field("count", count)
        .field("delta", delta)
        .optional_field("note", note)
        .optional_field("missing", missing)
        .field("missing_as_null", missing)
        .field("meta", meta)
        .field("tags", tags)
        .end_object();
  }
};

// `meta` lists "b" before "a" on purpose: a Value sorts its keys, so the expected texts have "a"
// first.
Sample sample() {
  return Sample{"n",         0.72f, 3.0,          18446744073709551615ull,
                -5,          "x",   std::nullopt, Value{{"b", 1}, {"a", Value::array()}},
                {"t1", "t2"}};
}

TEST(JsonWriter, RecordInDeclaredOrderCompact) {
  std::string out;
  Writer(out).value(sample());
  EXPECT_EQ(out, R"({"name":"n","weight":0.72,"weight_widened":0.7200000286102295,"score":3.0,)"
                 R"("count":18446744073709551615,"delta":-5,"note":"x","missing_as_null":null,)"
                 R"("meta":{"a":[],"b":1},"tags":["t1","t2"]})");
}

TEST(JsonWriter, PrettyMatchesTheValueWriter) {
  std::string out;
  Writer(out, Style::pretty).value(sample());
  // The same content built as an ordered value and written by the value writer.
  OrderedValue expected;
  expected["name"] = "n";
  // Written as the double 0.72, whose shortest text equals that of 0.72f. Assigning the float
  // would widen it and give 0.7200000286102295.
  expected["weight"] = 0.72;
  expected["weight_widened"] = static_cast<double>(0.72f);
  expected["score"] = 3.0;
  expected["count"] = 18446744073709551615ull;
  expected["delta"] = -5;
  expected["note"] = "x";
  expected["missing_as_null"] = nullptr;
  // OrderedValue does not sort, so the keys are put here in the order in which the record's Value
  // writes them.
  expected["meta"] = OrderedValue{{"a", OrderedValue::array()}, {"b", 1}};
  expected["tags"] = {"t1", "t2"};
  EXPECT_EQ(out, to_string_pretty(expected));
  // Both sides of the comparison above share the layout code, so a fault common to them would pass
  // it; this literal pins the indentation of a Value nested in a record.
  EXPECT_NE(out.find("\n  \"meta\": {\n    \"a\": [],\n    \"b\": 1\n  },\n"), std::string::npos) << out;
}

TEST(JsonWriter, EmptyContainersAndNesting) {
  std::string compact, pretty;
  // The same calls go to both styles, told apart by the address of the target string.
  for (auto* s : {&compact, &pretty}) {
    Writer w(*s, s == &compact ? Style::compact : Style::pretty);
    w.begin_array()
        .begin_object()
        .end_object()
        .begin_array()
        .end_array()
        .begin_array()
        .value(1)
        .end_array()
        .end_array();
  }
  EXPECT_EQ(compact, "[{},[],[1]]");
  EXPECT_EQ(pretty, "[\n  {},\n  [],\n  [\n    1\n  ]\n]");
}

// Calls of every kind, nested past the counter's 64 levels kept as bits.
template <class W>
void write_everything(W& w) {
  // Works with either writer, as both offer the same calls. The values mix escapes, invalid bytes,
  // non-finite numbers, binary data and a nested record, so that the different ways of counting
  // are all used.
  w.begin_object()
      .field("s", "a \"q\" \\ \n\x01 é中😀 \xff")
      .field("b", false)
      .field("t", true)
      .field("i", std::int64_t{-9223372036854775807 - 1})
      .field("u", std::uint64_t{18446744073709551615ull})
      .field("small", 7)
      .field("f", 0.72f)
      .field("d", -2.5e300)
      .field("nan", std::numeric_limits<double>::quiet_NaN())
      .field("v", Value{{"b", 1},
                        {"a", Value::array({1, "x", nullptr, -0.0, 1e-7, 0.5, 1e300,
                                            std::numeric_limits<double>::infinity(), Value::object(),
                                            Value::array(), false})},
                        {"k\"\n\xff", true},
                        {"u", std::uint64_t{18446744073709551615ull}},
                        {"i", std::int64_t{-42}},
                        {"bin", Value::binary({0, 9, 10, 255})},
                        {"empty_bin", Value::binary({})}})
      .field("o", OrderedValue{{"z", 1}, {"a", OrderedValue::array({2.25, "é", OrderedValue::object()})}})
      .field("scalar", Value(-7.5))
      .field("rec", sample())
      .field("list", std::vector<std::string>{"x", "", "y"})
      .field("none", std::vector<int>{})
      .optional_field("absent", std::optional<int>{})
      .optional_field("present", std::optional<int>{3})
      .field("null_opt", std::optional<std::string>{})
      .key("raw")
      .raw_value("[1, 2]")
      .key("deep");
  // Each round leaves its array open, so with the outer object 71 containers are open at the end.
  // The small object sets the state of the level that the next round's array takes over; if that
  // were not reset, the array's first value would be counted with a comma.
  for (int i = 0; i < 70; ++i) w.begin_array().value(i).begin_object().key("k").null().end_object();
  // Each array being closed already has elements, so "after" needs a comma. That holds only if its
  // state outlived the deeper levels, in the bits and in the overflow vector alike.
  for (int i = 0; i < 70; ++i) w.value("after").begin_object().end_object().end_array();
  w.key("empty").begin_object().end_object().end_object();
}

TEST(JsonWriter, TheCountingWriterCountsTheCompactTextExactly) {
  std::string text;
  Writer w(text);
  write_everything(w);
  CountingWriter counted;
  write_everything(counted);
  EXPECT_EQ(counted.size(), text.size()) << text;
  // The plain calls count from the size alone: 6 for the key a_1 with quotes and colon, 3 for "x",
  // and 20 for the whole text.
  CountingWriter plain;
  plain.begin_object().plain_key("a_1").plain_value("x").plain_key("b").null().end_object();
  EXPECT_EQ(plain.size(), std::string_view(R"({"a_1":"x","b":null})").size());
  // Without an overload for const char*, these pointers would convert to bool and be counted as
  // true.
  for (const char* top : {"", "x", "é\n"}) {
    CountingWriter one;
    one.value(top);
    std::string written;
    Writer(written).value(top);
    EXPECT_EQ(one.size(), written.size());
  }
}

TEST(JsonWriter, AppendsToAnExistingBuffer) {
  std::string out = "prefix ";
  Writer w(out);
  // buffer() is `out` itself, so the space lands between the two values. The writer adds no
  // separator at top level and keeps what the string held before.
  w.value("a").buffer() += ' ';
  w.value(true);
  EXPECT_EQ(out, "prefix \"a\" true");
}

}  // namespace
}  // namespace nyx::json
