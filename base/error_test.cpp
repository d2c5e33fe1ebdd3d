#include "base/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nyx {
namespace {

TEST(Error, ChainsContextOutermostFirst) {
  try {
    with_context("Failed to load config", [] {
      with_context("Failed to read file", []() -> int { throw std::runtime_error("No such file"); });
      return 0;
    });
    FAIL() << "expected a throw";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Failed to load config");
    EXPECT_EQ(std::string(e.what()), "Failed to load config: Failed to read file: No such file");
    ASSERT_EQ(e.chain().size(), 3u);
    EXPECT_EQ(e.debug_string(),
              "Failed to load config\n\nCaused by:\n    0: Failed to read file\n    1: No such file");
  }
}

TEST(Error, DebugFormOfSingleCauseHasNoNumbers) {
  Error e("outer", std::runtime_error("inner"));
  EXPECT_EQ(e.debug_string(), "outer\n\nCaused by:\n    inner");
  EXPECT_EQ(Error("alone").debug_string(), "alone");
}

TEST(Error, WithContextPassesValuesThrough) {
  EXPECT_EQ(with_context("never", [] { return 42; }), 42);
}

TEST(Error, NonStandardExceptionsBecomeUnknown) {
  try {
    with_context("ctx", []() -> int { throw 5; });
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "ctx: unknown error");
  }
}

}  // namespace
}  // namespace nyx
