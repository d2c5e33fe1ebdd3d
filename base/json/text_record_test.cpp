/*
 * Runs short JSON texts through the record and tagged-value readers and compares the outcome with
 * an expected string. Two helpers turn both a finished read and a caught Error into text, so one
 * table covers results and failure messages alike, positions included. Both helpers take an object
 * or a sequence and choose by the first character after white space.
 */
#include "base/json/text_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace nyx::json {
namespace {

// A record {a: u64, b: text, c: optional text}, in either form.
constexpr std::string_view kFields[] = {"a", "b", "c"};
// Matched to kFields by index: `c` may be left out, while {"a":1} fails for want of `b`.
constexpr bool kOptional[] = {false, false, true};

std::string read_record(std::string_view text) {
  TextCursor c(text);
  std::uint64_t a = 0;
  std::string b;
  std::optional<std::string> cc;
  // Called with a field's index, so object members in any order and sequence elements by position
  // end up in the same variables.
  auto read = [&](std::size_t f) {
    if (f == 0) a = read_scalar<std::uint64_t>(c, "u64");
    if (f == 1) b = read_scalar<std::string>(c, "a string");
    if (f == 2) cc = read_scalar<std::optional<std::string>>(c, "a string");
  };
  try {
    c.skip_ws();
    if (c.peek() == '[') {
      read_sequence_fields(c, "struct R", 3, read);
    } else {
      read_object_fields(c, kFields, read, kOptional);
    }
  } catch (const Error& e) {
    return e.what();
  }
  // An absent `c` and a null one both come out as "-".
  return std::to_string(a) + " " + b + " " + cc.value_or("-");
}

constexpr std::string_view kTags[] = {"x", "y"};

// Gives the tag's name and how many entries stand beside it: {"v":1,"t":"y"} yields "y 1", as the
// tag itself is not counted.
std::string read_tagged(std::string_view text) {
  TextCursor c(text);
  try {
    c.skip_ws();
    if (c.peek() == '[') {
      const auto t = read_tagged_sequence(c, "t", kTags, [](std::size_t, std::size_t) { return kSkipParse; });
      return std::string(kTags[t.kind]) + " " + std::to_string(t.elements.size());
    }
    const auto t = read_tagged_object(c, "t", kTags, [](std::string_view) { return kSkipParse; });
    return std::string(kTags[t.kind]) + " " + std::to_string(t.members.size());
  } catch (const Error& e) {
    return e.what();
  }
}

TEST(JsonTextRecord, FieldFailuresNameWhereReadingStopped) {
  struct Case {
    std::string got;
    const char* expected;
  };
  // Columns count from 1. The wrong string for `a` is reported at column 8, its closing quote, but
  // the sequence for `b` at 11, the colon before the bracket: a string has been read by then, a
  // sequence has not been entered.
  const Case cases[] = {
      {read_record(R"({"b":"x","z":{"k":1,"k":2},"a":1})"), "1 x -"},
      {read_record(R"([7,"x",null])"), "7 x -"},
      {read_record("{\"a\":1,\n\"a\":2}"), "duplicate field `a` at line 2 column 3"},
      {read_record(R"({"a":1})"), "missing field `b` at line 1 column 7"},
      {read_record(R"({"a":"1","b":"x"})"), "invalid type: string \"1\", expected u64 at line 1 column 8"},
      {read_record(R"({"a":1,"b":["x"]})"), "invalid type: sequence, expected a string at line 1 column 11"},
      {read_record(R"([1])"), "invalid length 1, expected struct R with 3 elements at line 1 column 3"},
      {read_record(R"([1,"x",null,4])"), "trailing characters at line 1 column 13"},
      {read_tagged(R"({"v":1,"t":"y"})"), "y 1"},
      {read_tagged(R"({"v":1,"t":"z"})"), "unknown variant `z`, expected `x` or `y` at line 1 column 14"},
      {read_tagged(R"({"v":1})"), "missing field `t` at line 1 column 7"},
      {read_tagged(R"({"t":"x","t":"y"})"), "duplicate field `t` at line 1 column 12"},
      {read_tagged(R"(["y",1,{"k":1,"k":2}])"), "y 2"},
      {read_tagged(R"([ ])"), "missing field `t` at line 1 column 3"},
      {read_tagged(R"(["z"])"), "unknown variant `z`, expected `x` or `y` at line 1 column 4"},
      {read_record(R"({"a":1.x,"b":"x"})"), "invalid number at line 1 column 8"},
      {read_record(R"({"a":1.,"b":"x"})"), "invalid number at line 1 column 8"},
      {read_tagged(R"({"t":1})"),
       "invalid type: integer `1`, expected variant identifier at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace nyx::json
