#include "async/select.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

#include "async/cancellation_token.hpp"
#include "async/runtime.hpp"

namespace nyx::async {
namespace {

class SelectTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 2}};
};

Awaitable<int> ready(int v) { co_return v; }

Awaitable<std::string> parked(CancellationToken release, std::atomic<bool>* aborted) {
  try {
    co_await release.cancelled();
  } catch (...) {
    *aborted = true;
    throw;
  }
  co_return "released";
}

TEST_F(SelectTest, BiasedPrefersTheEarliestReadySource) {
  for (int i = 0; i < 50; ++i) {
    CancellationToken cancelled;
    cancelled.cancel();
    auto r = rt.block_on(select_biased(cancelled.cancelled(), ready(1), ready(2)));
    EXPECT_EQ(r.index(), 0u);
    auto r2 = rt.block_on(select_biased(ready(1), cancelled.cancelled()));
    ASSERT_EQ(r2.index(), 0u);
    EXPECT_EQ(std::get<0>(r2), 1);
  }
}

TEST_F(SelectTest, OnlyReadySourceWinsAndTheLoserIsCancelled) {
  CancellationToken release;
  std::atomic<bool> aborted{false};
  auto r = rt.block_on(select_biased(parked(release, &aborted), ready(7)));
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), 7);
  EXPECT_TRUE(aborted.load());
}

TEST_F(SelectTest, LaterWakeDecides) {
  CancellationToken release;
  std::atomic<bool> aborted{false};
  CancellationToken never;
  auto h = rt.spawn(select_biased(never.cancelled(), parked(release, &aborted)));
  release.cancel();
  auto r = rt.block_on(h.join());
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), "released");
}

TEST_F(SelectTest, RandomStartLetsEveryReadySourceWin) {
  std::set<std::size_t> winners;
  for (int i = 0; i < 200 && winners.size() < 3; ++i) {
    winners.insert(rt.block_on(select_random(ready(0), ready(1), ready(2))).index());
  }
  EXPECT_EQ(winners.size(), 3u);
}

TEST_F(SelectTest, WinnersExceptionIsRethrown) {
  auto fails = []() -> Awaitable<int> {
    throw std::runtime_error("source failed");
    co_return 0;
  };
  CancellationToken never;
  EXPECT_THROW(rt.block_on(select_biased(never.cancelled(), fails())), std::runtime_error);
}

}  // namespace
}  // namespace nyx::async
