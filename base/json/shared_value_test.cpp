#include "base/json/shared_value.hpp"

#include <gtest/gtest.h>

namespace nyx::json {
namespace {

TEST(SharedValueTest, ReadsAsTheValueItWasBuiltFromAndCopiesShareIt) {
  // Braces mean what they mean for a Value: an object, not an array of two strings.
  const SharedValue braced{{"type", "object"}};
  EXPECT_EQ(braced, Value::parse(R"({"type":"object"})"));
  const SharedValue from_value = Value::array({1, 2});
  EXPECT_TRUE(from_value->is_array());

  const SharedValue copy = braced;
  EXPECT_EQ(&copy.get(), &braced.get());
  EXPECT_EQ(copy, SharedValue(Value::parse(R"({"type":"object"})")));  // equal by value too
  EXPECT_TRUE(SharedValue().get().is_null());
}

}  // namespace
}  // namespace nyx::json
