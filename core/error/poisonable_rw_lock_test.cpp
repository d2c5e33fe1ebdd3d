#include "core/error/poisonable_rw_lock.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace nyx::error {
namespace {

// A writer that throws halfway through its update leaves the mark.
void fail_mid_update(PoisonableRwLock<std::vector<int>>& lock) {
  try {
    auto guard = lock.write();
    guard->push_back(1);
    throw std::runtime_error("writer failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonableRwLock, FailedWriterMarksTheLock) {
  PoisonableRwLock<std::vector<int>> lock;
  fail_mid_update(lock);
  EXPECT_TRUE(lock.is_poisoned());
  EXPECT_THROW(lock.write(), PoisonedLockError);
  EXPECT_THROW(lock.read(), PoisonedLockError);
}

TEST(PoisonableRwLock, WriteOrRecoverIgnoresTheMark) {
  PoisonableRwLock<std::vector<int>> lock;
  fail_mid_update(lock);
  {
    auto guard = write_or_recover(lock);
    // The data stands as the failed writer left it.
    EXPECT_EQ(*guard, std::vector<int>{1});
    guard->push_back(2);
  }
  EXPECT_TRUE(lock.is_poisoned());
  lock.clear_poison();
  EXPECT_EQ(*lock.read(), (std::vector<int>{1, 2}));
}

TEST(PoisonableRwLock, OnlyFailingWritersPoison) {
  PoisonableRwLock<int> lock(5);
  try {
    auto guard = lock.read();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  // A guard taken and released inside a destructor that runs during
  // unwinding sees no new exception pass through it.
  struct WritesOnDestruction {
    PoisonableRwLock<int>& lock;
    ~WritesOnDestruction() { *lock.write() = 6; }
  };
  try {
    WritesOnDestruction w{lock};
    throw std::runtime_error("unrelated failure");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock.is_poisoned());
  EXPECT_EQ(*lock.read(), 6);
}

TEST(PoisonableRwLock, WriteOrRecoverWaitsForOtherHolders) {
  PoisonableRwLock<int> lock(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) ++*write_or_recover(lock);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*lock.read(), 4000);
}

}  // namespace
}  // namespace nyx::error
