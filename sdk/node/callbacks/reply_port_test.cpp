#include "sdk/node/callbacks/reply_port.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace nyx::node {
namespace {

// A reply and the teardown's abandon race: the receiver hears exactly the
// first of them, and dropping the port unheard counts as abandoned.
TEST(ReplyPort, TheFirstOfReplyAndAbandonWinsAndIsHeardOnce) {
  std::vector<std::optional<int>> heard;
  {
    ReplyPort<int> port([&](std::optional<int> r) { heard.push_back(r); });
    port.deliver(7);
    port.abandon();
    port.deliver(8);
  }
  {
    ReplyPort<int> port([&](std::optional<int> r) { heard.push_back(r); });
    port.abandon();
    port.deliver(9);
  }
  {
    ReplyPort<int> port([&](std::optional<int> r) { heard.push_back(r); });
  }
  EXPECT_EQ(heard, (std::vector<std::optional<int>>{7, std::nullopt, std::nullopt}));
}

TEST(ReplyPort, TimeOutsBeyondTheBoundWaitWithoutOne) {
  EXPECT_TRUE(wait_is_bounded(30000));
  EXPECT_TRUE(wait_is_bounded(4294967295u));
  EXPECT_FALSE(wait_is_bounded(static_cast<std::uint64_t>(-1)));  // a negative hook time-out
}

}  // namespace
}  // namespace nyx::node
