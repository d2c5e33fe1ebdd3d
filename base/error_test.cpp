/*
 * Exercises Error from both sides: the text built from nested contexts, and the typed cause that
 * must survive wrapping, copying and moving. Causes are supplied in flight, as temporaries and
 * through std::nested_exception, because each takes a different route to being kept.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace nyx {
namespace {

TEST(Error, ChainsContextOutermostFirst) {
  try {
    with_context("Failed to load config", [] {
      // The inner call wraps the runtime_error first and the outer call wraps that Error, giving a
      // chain of three messages.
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
  // This cause was never thrown, so the constructor keeps a copy made from its static type.
  Error e("outer", std::runtime_error("inner"));
  EXPECT_EQ(e.debug_string(), "outer\n\nCaused by:\n    inner");
  EXPECT_EQ(Error("alone").debug_string(), "alone");
}

TEST(Error, WithContextPassesValuesThrough) {
  EXPECT_EQ(with_context("never", [] { return 42; }), 42);
}

TEST(Error, NonStandardExceptionsBecomeUnknown) {
  try {
    // An int has no what(), so the catch-all branch supplies the text.
    with_context("ctx", []() -> int { throw 5; });
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "ctx: unknown error");
  }
}

TEST(Error, TopLevelMessageIsTheOutermostLayerOnly) {
  EXPECT_EQ(outermost_message(std::make_exception_ptr(Error("outer", std::runtime_error("inner")))), "outer");
  EXPECT_EQ(outermost_message(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
  EXPECT_EQ(outermost_message(std::make_exception_ptr(5)), "unknown error");
}

TEST(Error, KeepsTheWrappedExceptionAsItsCause) {
  // Caught and wrapped: the very exception in flight is kept.
  try {
    try {
      throw std::out_of_range("index 7");
    } catch (const std::exception& e) {
      // Here e is known only as std::exception, so the out_of_range type survives only because the
      // exception being handled is kept.
      throw Error("Failed to read item", e);
    }
  } catch (const Error& e) {
    const auto* cause = dynamic_cast<const std::out_of_range*>(e.cause());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(std::string(cause->what()), "index 7");
    // The search must return the same object as cause(), not an equal copy.
    EXPECT_EQ(find_cause<std::out_of_range>(e), cause);
  }

  // A copy kept as its static type; through std::nested_exception too.
  const Error copied("outer", Error("middle", std::invalid_argument("bad")));
  ASSERT_NE(find_cause<std::invalid_argument>(copied), nullptr);
  EXPECT_EQ(std::string(find_cause<std::invalid_argument>(copied)->what()), "bad");
  std::exception_ptr nested;
  try {
    try {
      throw std::length_error("too long");
    } catch (...) {
      // This Error has no cause of its own, so the search has to go on to the nested exception.
      std::throw_with_nested(Error("outer"));
    }
  } catch (...) {
    nested = std::current_exception();
  }
  ASSERT_NE(find_cause<std::length_error>(nested), nullptr);

  // Copies and moves still reach the cause.
  Error moved_from("ctx", std::runtime_error("kept"));
  // Error declares its copy constructor and no move constructor, so std::move copies here and both
  // objects share the cause.
  const Error moved = std::move(moved_from);
  ASSERT_NE(find_cause<std::runtime_error>(moved), nullptr);
  EXPECT_EQ(std::string(find_cause<std::runtime_error>(moved)->what()), "kept");
  EXPECT_EQ(Error("alone").cause(), nullptr);
}

}  // namespace
}  // namespace nyx
