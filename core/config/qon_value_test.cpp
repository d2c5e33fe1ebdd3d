/*
 * Checks the QON value readers and saturating_cast against small config texts. Each text is parsed
 * by single_block, and the resulting block is handed to the reader under test, so parser behaviour
 * is part of what is checked. The env cases depend on process-wide variables that the QonValueTest
 * fixture sets before each of its tests and removes afterwards; the plain TEST cases use no
 * environment.
 */
#include "core/config/qon_value.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "config-language/parser.hpp"
#include "core/config/saturating_cast.hpp"
#include "testing/qon_block.hpp"

namespace nyx::config {
namespace {

// The single top-level block of a text.
class QonValueTest : public ::testing::Test {
 protected:
  // NYX_CFG_TEST_NAME holds the name of the first variable, which lets the nested env case resolve
  // in two steps. The unset variable is removed explicitly, in case the test process inherited one
  // of that name.
  void SetUp() override {
    ::setenv("NYX_CFG_TEST_KEY", "sk-test", 1);
    ::setenv("NYX_CFG_TEST_NAME", "NYX_CFG_TEST_KEY", 1);
    ::setenv("NYX_CFG_TEST_BAD_UTF8", "\xff\xfe", 1);
    ::unsetenv("NYX_CFG_TEST_UNSET");
  }
  void TearDown() override {
    ::unsetenv("NYX_CFG_TEST_KEY");
    ::unsetenv("NYX_CFG_TEST_NAME");
    ::unsetenv("NYX_CFG_TEST_BAD_UTF8");
  }
};

TEST_F(QonValueTest, QonStringWithEnvCalls) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // The last argument kinds matter: env() has no argument to read, and env(42) has one that
  // qon_string cannot turn into a name.
  const Case cases[] = {
      {R"(k { v = "plain" })", "plain"},
      {R"(k { v = env("NYX_CFG_TEST_KEY") })", "sk-test"},
      // The argument is itself read with qon_string, so calls nest.
      {R"(k { v = env(env("NYX_CFG_TEST_NAME")) })", "sk-test"},
      {R"(k { v = env("NYX_CFG_TEST_UNSET") })", std::nullopt},
      {R"(k { v = env("NYX_CFG_TEST_BAD_UTF8") })", std::nullopt},
      {R"(k { v = env() })", std::nullopt},
      {R"(k { v = env(42) })", std::nullopt},
      {R"(k { v = ENV("NYX_CFG_TEST_KEY") })", std::nullopt},
      {R"(k { v = file("NYX_CFG_TEST_KEY") })", std::nullopt},
      {R"(k { v = 5 })", std::nullopt},
      {R"(k { v = ["a"] })", std::nullopt},
      // A bare identifier in value position is a string.
      {R"(k { v = bare })", "bare"},
  };
  for (const auto& c : cases) {
    // Adds the config text to a failure message; EXPECT_EQ lets the remaining cases run after a
    // mismatch.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qon_string_attr(nyx::testing::single_block(c.text), {"v"}), c.expected);
  }
}

TEST_F(QonValueTest, FirstPresentKeyDecides) {
  auto b = nyx::testing::single_block(R"(k { a = 5, b = "text", c = true })");
  // "a" is present but not a string: "b" is not looked at.
  EXPECT_EQ(qon_string_attr(b, {"a", "b"}), std::nullopt);
  EXPECT_EQ(qon_string_attr(b, {"missing", "b"}), "text");
  // "b" holds text, so the usable boolean under "c" is not reached.
  EXPECT_EQ(qon_bool_attr(b, {"b", "c"}), std::nullopt);
  EXPECT_EQ(qon_bool_attr(b, {"c"}), true);
  EXPECT_EQ(qon_usize_attr(b, {"missing"}), std::nullopt);
}

TEST(QonUsizeAttr, CutsAndClamps) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    std::optional<std::uint64_t> expected;
  };
  // 1e19 is below 2^64 (about 1.84e19) and is exact as a double, so it comes through unchanged,
  // while 1e20 is above and clamps. -0.5 is refused by the sign check before any cutting could
  // make it 0.
  const Case cases[] = {
      {"n = 2.9", 2},
      {"n = 0", 0},
      {"n = -0.0", 0},
      {"n = -1", std::nullopt},
      {"n = -0.5", std::nullopt},
      {"n = 1e19", 10000000000000000000u},
      {"n = 1e20", kMax},
      {"n = 1e400", kMax},  // the lexer gives infinity
      {"n = \"5\"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qon_usize_attr(nyx::testing::single_block(c.text), {"n"}), c.expected);
  }
}

TEST(SaturatingCast, EdgesOfEachRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // 4294967295.9 is still below the upper limit of 4294967296, so it takes the plain cast and
  // loses its fraction; 5e9 is clamped instead.
  EXPECT_EQ(saturating_cast<std::uint32_t>(4294967295.9), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(5e9), 4294967295u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-3), 0u);
  EXPECT_EQ(saturating_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(nan), 0u);
  EXPECT_EQ(saturating_cast<std::int64_t>(-inf), std::numeric_limits<std::int64_t>::min());
  // The signed 64-bit range ends just below 2^63, about 9.22e18, so 9.3e18 clamps.
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-2.7), -2);
  EXPECT_EQ(saturating_cast<std::int64_t>(nan), 0);
}

TEST(QonPathListAttr, ListsAndSingleValues) {
  using Paths = std::vector<std::filesystem::path>;
  EXPECT_EQ(qon_path_list_attr(nyx::testing::single_block(R"(skills = "a/b")"), {"skills"}), (Paths{"a/b"}));
  EXPECT_EQ(qon_path_list_attr(nyx::testing::single_block(R"(skills = ["a", 3, "b"])"), {"skills"}),
            (Paths{"a", "b"}));
  // Comparing with an empty Paths also requires the optional to hold a value, so nullopt would
  // fail here.
  EXPECT_EQ(qon_path_list_attr(nyx::testing::single_block(R"(skills = [])"), {"skills"}), Paths{});
  EXPECT_EQ(qon_path_list_attr(nyx::testing::single_block(R"(skills = 3)"), {"skills"}), std::nullopt);
}

TEST(QonStringMap, KeepsTextPairsOnly) {
  auto b = nyx::testing::single_block(
      R"(k { h = { X_Team = "a", n = 1, b = "2", "quoted" = "dropped" }, s = "text" })");
  // The number under n is dropped by qon_string, while "2" stays because it is text.
  // qon_string_map does not filter by key, so the quoted pair is already absent from the parsed
  // Object.
  EXPECT_EQ(qon_string_map(*b.attribute("h")),
            (std::map<std::string, std::string>{{"X_Team", "a"}, {"b", "2"}}));
  EXPECT_TRUE(qon_string_map(*b.attribute("s")).empty());
}

}  // namespace
}  // namespace nyx::config
