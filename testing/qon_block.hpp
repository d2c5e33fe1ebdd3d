#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "config-language/parser.hpp"

namespace nyx::testing {

// The one block of a QON text; a test failure when there is not exactly one.
inline qon::Block single_block(std::string_view text) {
  auto doc = qon::parse_qon(text);
  EXPECT_EQ(doc.blocks.size(), 1u);
  return doc.blocks.at(0);
}

}  // namespace nyx::testing
