/*
 * Exercises the readers that pull strings, unsigned integers and flags out of a tool call's JSON
 * arguments. The string and number tables run each row through two readers: one that answers
 * nullopt for an unfit value, and one that throws. refusal_of turns the throw into text, so a row
 * can compare the message the caller would see.
 */
#include "core/tools/builtin/tool_arguments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/parser.hpp"

namespace nyx::tools::builtin {
namespace {

// The arguments {"v": <text>} as the wire brings them, so number kinds are
// the parser's (2.0 and -0 are floats, 2^64 is no integer).
json::Value with_v(const std::string& text) { return json::parse(R"({"v":)" + text + "}"); }

// Exceptions other than ToolArgumentError escape and fail the test. The fixed text for a normal
// return lets one EXPECT_EQ cover both outcomes.
std::string refusal_of(auto read) {
  try {
    read();
  } catch (const ToolArgumentError& e) {
    return e.message();
  }
  return "(accepted)";
}

TEST(ToolArguments, StringsAreRequiredOrTakenOnlyWhenTheyAreStrings) {
  struct Case {
    const char* value;
    std::optional<std::string> text;
  };
  // The empty string counts as given, while null is refused with the same message as an absent
  // argument.
  const Case cases[] = {{R"("a.txt")", "a.txt"}, {R"("")", ""},        {"null", std::nullopt},
                        {"7", std::nullopt},     {"[]", std::nullopt}, {"true", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const json::Value args = with_v(c.value);
    EXPECT_EQ(string_if_given(args, "v"), c.text);
    if (c.text) {
      EXPECT_EQ(required_string(args, "v"), *c.text);
    } else {
      EXPECT_EQ(refusal_of([&] { required_string(args, "v"); }), "v parameter is required");
    }
  }
  // Absent, and arguments that are not an object at all.
  for (const json::Value& args : {json::parse("{}"), json::parse(R"("v")"), json::parse("null")}) {
    EXPECT_EQ(find_argument(args, "v"), nullptr);
    EXPECT_EQ(string_if_given(args, "v"), std::nullopt);
    EXPECT_EQ(refusal_of([&] { required_string(args, "v"); }), "v parameter is required");
  }
}

TEST(ToolArguments, UnsignedIntegersKeepTheirRangeAndRefuseEveryOtherNumber) {
  constexpr std::uint64_t kMax = UINT64_MAX;
  struct Case {
    const char* value;
    std::optional<std::uint64_t> number;  // what unsigned_if_given reads
  };
  const Case cases[] = {
      {"0", 0},
      {"1", 1},
      {"18446744073709551615", kMax},
      {"18446744073709551616", std::nullopt},  // past 2^64-1: a float
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"2.0", std::nullopt},
      {"1e3", std::nullopt},
      {"null", std::nullopt},
      {R"("5")", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const json::Value args = with_v(c.value);
    EXPECT_EQ(unsigned_if_given(args, "v"), c.number);
    // With a minimum of 1 (a limit): 0 is refused as well.
    const bool positive = c.number && *c.number >= 1;
    std::optional<std::uint64_t> read;
    // refusal_of discards what the lambda returns, so the value comes out through `read`, which
    // stays empty after a refusal.
    const std::string refusal = refusal_of([&] { read = optional_unsigned(args, "v", 1, "bad v"); });
    EXPECT_EQ(refusal, positive ? "(accepted)" : "bad v");
    if (positive) EXPECT_EQ(read, c.number);
  }
  // Absence is no error here, unlike the null row above, which is refused.
  EXPECT_EQ(optional_unsigned(json::parse("{}"), "v", 1, "bad v"), std::nullopt);
  // With a minimum of 0 the value 0 passes, so its refusal above comes from the minimum alone.
  EXPECT_EQ(optional_unsigned(with_v("0"), "v", 0, "bad v"), 0u);
}

TEST(ToolArguments, OnlyTheValueTrueIsTrue) {
  // Nothing is coerced: the string "true" and the number 1 both read as false.
  for (const char* value : {R"("true")", "1", "null", "false", "{}"}) {
    EXPECT_FALSE(is_true(with_v(value), "v")) << value;
  }
  EXPECT_TRUE(is_true(with_v("true"), "v"));
  EXPECT_FALSE(is_true(json::parse("{}"), "v"));
}

}  // namespace
}  // namespace nyx::tools::builtin
