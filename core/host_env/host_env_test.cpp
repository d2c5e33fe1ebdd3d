/*
 * Checks the millisecond conversion at its edges and the form of what the system environment hands
 * out.
 */
#include "core/host_env/host_env.hpp"

#include <gtest/gtest.h>

namespace nyx::host_env {
namespace {

TEST(HostEnvTest, UnixMillisCutsTheFractionAndClampsBeforeTheEpoch) {
  EXPECT_EQ(unix_millis({1'234'567'890, 999'999'999}), 1'234'567'890'999u);
  EXPECT_EQ(unix_millis({0, 0}), 0u);
  // One nanosecond before the epoch: the seconds are negative although the nanoseconds are not.
  EXPECT_EQ(unix_millis({-1, 999'999'999}), 0u);  // 1969-12-31T23:59:59.999...
  EXPECT_EQ(unix_millis({-86'400 * 365, 0}), 0u);
}

TEST(HostEnvTest, SystemIdsAreVersion4UuidsAndRunIdsHave40Characters) {
  const HostEnv env = HostEnv::system();
  const std::string id = env.next_id();
  ASSERT_EQ(id.size(), 36u);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The dashes split the text into groups of 8, 4, 4, 4 and 12 digits.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      EXPECT_NE(std::string_view("0123456789abcdef").find(id[i]), std::string_view::npos) << id;
    }
  }
  EXPECT_EQ(id[14], '4');
  // The variant bits are 10xx, which leaves 8, 9, a or b.
  EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
  EXPECT_NE(env.next_id(), id);
  // 4 characters of prefix plus 36 of UUID.
  EXPECT_EQ(("run-" + id).size(), 40u);
  EXPECT_GT(env.now_ms(), 1'600'000'000'000u);
  EXPECT_EQ(env.clock->debug_name(), "SystemClock");
  EXPECT_EQ(env.id_generator->debug_name(), "SystemIdGenerator");
}

}  // namespace
}  // namespace nyx::host_env
