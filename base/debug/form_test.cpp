/*
 * Checks how values are put into text, from plain scalars up to lists within optionals, and that
 * the secret forms show no value. Each case compares the whole string, so quotes, separators and
 * brackets count too.
 */
#include "base/debug/form.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/debug/secret_form.hpp"

namespace nyx::debug {
namespace {

TEST(DebugForm, OptionalsListsAndScalars) {
  using std::chrono::milliseconds;
  EXPECT_EQ(form(std::optional<std::string>("v2")), R"(Some("v2"))");
  EXPECT_EQ(form(std::optional<std::string>()), "None");
  EXPECT_EQ(form(std::optional<std::string>("a\"b")), R"(Some("a\"b"))");
  EXPECT_EQ(form(std::optional<std::uint64_t>(30)), "Some(30)");
  EXPECT_EQ(form(std::optional<std::uint64_t>()), "None");
  EXPECT_EQ(form(std::optional<milliseconds>(1500)), "Some(1.5s)");
  EXPECT_EQ(form(std::vector<std::string>{"a", "b"}), R"(["a", "b"])");
  EXPECT_EQ(form(std::vector<std::string>{}), "[]");
  // The optional's form calls the vector's, which is defined after it in the header. The early
  // declarations there make this nesting compile, as lookup by argument type would search only
  // namespace std.
  EXPECT_EQ(form(std::optional<std::vector<std::string>>(std::vector<std::string>{"x"})), R"(Some(["x"]))");
  EXPECT_EQ(form(std::vector<std::optional<int>>{1, std::nullopt}), "[Some(1), None]");
  EXPECT_EQ(form("lit"), R"("lit")");
  EXPECT_EQ(form(std::string_view("sv")), R"("sv")");
  EXPECT_EQ(form(true), "true");
  EXPECT_EQ(form(std::int64_t{-5}), "-5");
  EXPECT_EQ(form(UINT64_MAX), "18446744073709551615");
}

TEST(DebugForm, SecretsShowOnlyWhetherTheyAreSet) {
  EXPECT_EQ(secret_form(std::string("sk-live")), "Some(<redacted>)");
  EXPECT_EQ(secret_form(std::nullopt), "None");
  // The map sorts its keys, so Authorization comes out before X-Key although it was given second.
  EXPECT_EQ(secret_values_form({{"X-Key", "v1"}, {"Authorization", "Bearer t"}}),
            R"({"Authorization": <redacted>, "X-Key": <redacted>})");
  EXPECT_EQ(secret_values_form({}), "{}");
}

}  // namespace
}  // namespace nyx::debug
