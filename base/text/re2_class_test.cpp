#include "base/text/re2_class.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace nyx::text {
namespace {

TEST(Re2Class, RangesOfTheSetOrItsComplement) {
  EXPECT_EQ(re2_class_items("[a-cx]"), "\\x{61}-\\x{63}\\x{78}");
  EXPECT_EQ(re2_class("[:Join_Control:]"), "[\\x{200c}-\\x{200d}]");
  EXPECT_EQ(re2_class_items("[\\u0001-\\U0010FFFF]", true), "\\x{0}");
  // Surrogates are no text's code points: leaving them out empties this
  // complement, and an empty class matches nothing.
  EXPECT_EQ(re2_class_items("[\\u0000-\\uD7FF\\uE000-\\U0010FFFF]", true), "");
  EXPECT_EQ(re2_class("[:Any:]", true), "[^\\x{0}-\\x{10ffff}]");
  EXPECT_EQ(re2_class_items("[:Any:]"), "\\x{0}-\\x{d7ff}\\x{e000}-\\x{10ffff}");
}

TEST(Re2Class, RenderedOncePerSetAndRefusedWhenIcuRefuses) {
  EXPECT_EQ(&re2_class_items("[:Alphabetic:]"), &re2_class_items("[:Alphabetic:]"));
  EXPECT_NE(&re2_class_items("[:Alphabetic:]"), &re2_class_items("[:Alphabetic:]", true));
  EXPECT_THROW(re2_class_items("[:NoSuchProperty:]"), std::invalid_argument);
  EXPECT_THROW(re2_class_items("[a-"), std::invalid_argument);
}

}  // namespace
}  // namespace nyx::text
