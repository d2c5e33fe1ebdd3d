/*
 * Compares the whole environment block, using one instant that falls on different days in two time
 * zones.
 */
#include "core/context/env_block.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/time/rfc3339.hpp"
#include "testing/scoped_time_zone.hpp"

namespace nyx::context {
namespace {

TEST(EnvBlock, ExactTextWithTheLocalDate) {
  const time::Timestamp late_utc = time::parse_rfc3339("2025-03-01T22:30:00Z");
  const std::string platform = fmt::format("Platform: {} ({})\n", build_os_name(), build_arch_name());
  {
    // The inner scope ends this zone before the next one is set.
    nyx::testing::ScopedTimeZone tz{"UTC0"};
    EXPECT_EQ(render_env_block("/work/my project", late_utc),
              "<env>\nWorking directory: /work/my project\n" + platform + "Today's date: 2025-03-01\n</env>");
  }
  // POSIX zone strings count west as positive, so "JST-9" is nine hours ahead of UTC: 22:30 on
  // March 1 becomes 07:30 on March 2.
  nyx::testing::ScopedTimeZone tz{"JST-9"};
  EXPECT_EQ(render_env_block("/w", late_utc),
            "<env>\nWorking directory: /w\n" + platform + "Today's date: 2025-03-02\n</env>");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform, "Platform: linux (x86_64)\n");
#endif
}

}  // namespace
}  // namespace nyx::context
