#include "base/system/usable_cores.hpp"

#include <thread>

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

namespace nyx::system {
namespace {

#if defined(__linux__)
// A thread held to one core counts one, whatever the machine has; the count
// is read from the caller's own affinity, so the test's thread is the one pinned.
TEST(UsableCores, FollowsTheCallersAffinity) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(usable_cores(), static_cast<std::size_t>(CPU_COUNT(&all)));

  std::size_t pinned = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = usable_cores();
  }).join();
  EXPECT_EQ(pinned, 1u);
}
#else
TEST(UsableCores, CountsAtLeastOne) { EXPECT_GE(usable_cores(), 1u); }
#endif

}  // namespace
}  // namespace nyx::system
