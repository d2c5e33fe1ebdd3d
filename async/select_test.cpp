/*
 * Races ready, waiting and failing sources through the select functions and checks which index
 * wins and whether losers were aborted. The fixture's tests run the selects on a two-worker
 * runtime while the test thread blocks in block_on, so sources report back through atomic flags.
 * The last test drives an io_context by hand instead, because it depends on the exact order of
 * queued handlers.
 */
#include "async/select.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>

#include <boost/asio/io_context.hpp>

#include "async/cancellation_token.hpp"
#include "async/notify.hpp"
#include "async/runtime.hpp"

namespace nyx::async {
namespace {

class SelectTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 2}};
};

Awaitable<int> ready(int v) { co_return v; }

// Holds a bare pointer to the flag, so a test must see the select end before the flag goes out of
// scope.
Awaitable<std::string> parked(CancellationToken release, std::atomic<bool>* aborted) {
  try {
    co_await release.cancelled();
  } catch (...) {
    *aborted = true;
    // Without the rethrow the coroutine would go on to return "released" and count as a source
    // that finished.
    throw;
  }
  co_return "released";
}

// Says it has started, then waits until cancelled.
Awaitable<void> entering(CancellationToken entered, std::atomic<bool>* aborted) {
  entered.cancel();
  // No one else holds this token, so only an abort can end the wait.
  CancellationToken never;
  try {
    co_await never.cancelled();
  } catch (...) {
    if (aborted) *aborted = true;
    throw;
  }
}

TEST_F(SelectTest, BiasedPrefersTheEarliestReadySource) {
  for (int i = 0; i < 50; ++i) {
    CancellationToken cancelled;
    cancelled.cancel();
    auto r = rt.block_on(select_biased(cancelled.cancelled(), ready(1), ready(2)));
    EXPECT_EQ(r.index(), 0u);
    // The same cancelled token now stands second and loses: position decides, not the kind of
    // source.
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
  // The select awaits the sources it cancels, so the flag is settled once block_on returns.
  EXPECT_TRUE(aborted.load());
}

TEST_F(SelectTest, LaterWakeDecides) {
  CancellationToken release;
  std::atomic<bool> aborted{false};
  CancellationToken never;
  auto h = rt.spawn(select_biased(never.cancelled(), parked(release, &aborted)));
  // May come before or after the task starts waiting; either way only source 1 can finish.
  release.cancel();
  auto r = rt.block_on(h.join());
  ASSERT_EQ(r.index(), 1u);
  EXPECT_EQ(std::get<1>(r), "released");
}

TEST_F(SelectTest, RandomStartLetsEveryReadySourceWin) {
  std::set<std::size_t> winners;
  // If starts are drawn evenly and all three sources finish, a given index is missed with odds of
  // (2/3)^200.
  for (int i = 0; i < 200 && winners.size() < 3; ++i) {
    winners.insert(rt.block_on(select_random(ready(0), ready(1), ready(2))).index());
  }
  EXPECT_EQ(winners.size(), 3u);
}

TEST_F(SelectTest, WinnersExceptionIsRethrown) {
  // The co_return makes this a coroutine, so the throw happens when it is awaited, not at the
  // call.
  auto fails = []() -> Awaitable<int> {
    throw std::runtime_error("source failed");
    co_return 0;
  };
  CancellationToken never;
  EXPECT_THROW(rt.block_on(select_biased(never.cancelled(), fails())), std::runtime_error);
}

// The token-first forms: the same results as racing token.cancelled().
TEST_F(SelectTest, TokenFirstFormsDecideLikeTheirSourceForms) {
  std::atomic<bool> started{false};
  auto noting = [&]() -> Awaitable<int> {
    started = true;
    co_return 1;
  };
  CancellationToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(rt.block_on(select_biased(cancelled, noting())).index(), 0u);
  EXPECT_EQ(rt.block_on(select_random(cancelled, noting(), ready(2))).index(), 0u);
  EXPECT_FALSE(started.load()) << "an already cancelled token starts nothing";

  CancellationToken never;
  // An unfired token draws no lot, so even the random form must give index 1.
  auto one = rt.block_on(select_random(never, ready(5)));
  ASSERT_EQ(one.index(), 1u);
  EXPECT_EQ(std::get<1>(one), 5);

  CancellationToken release;
  std::atomic<bool> aborted{false};
  auto two = rt.block_on(select_biased(never, parked(release, &aborted), ready(7)));
  // ready(7) is source 1 among the sources; after_token shifts it to 2 behind the token.
  ASSERT_EQ(two.index(), 2u);
  EXPECT_EQ(std::get<2>(two), 7);
  EXPECT_TRUE(aborted.load());

  auto fails = []() -> Awaitable<void> {
    throw std::runtime_error("source failed");
    co_return;
  };
  EXPECT_THROW(rt.block_on(select_biased(never, fails())), std::runtime_error);
}

TEST_F(SelectTest, TokenFiringLaterCancelsTheSourcesAndWins) {
  for (int i = 0; i < 20; ++i) {
    CancellationToken token;
    CancellationToken entered;
    std::atomic<bool> aborted{false};
    auto h =
        rt.spawn(select_random(token, entering(entered, &aborted), entering(CancellationToken(), nullptr)));
    // A token cancelled before the select starts would win without running the sources, leaving
    // the flag false.
    rt.block_on(entered.cancelled());
    token.cancel();
    EXPECT_EQ(rt.block_on(h.join()).index(), 0u);
    EXPECT_TRUE(aborted.load());
  }
}

// An aborted task takes the sources of its select down with it.
TEST_F(SelectTest, AbortOfTheCallerReachesTheSources) {
  CancellationToken never;
  CancellationToken entered;
  std::atomic<bool> aborted{false};
  auto h = rt.spawn(select_biased(never, entering(entered, &aborted)));
  rt.block_on(entered.cancelled());
  // This path leaves race->fired false, so the abort is rethrown to the caller instead of becoming
  // index 0.
  h.request_abort();
  EXPECT_TRUE(rt.block_on(h.join_result()).aborted());
  EXPECT_TRUE(aborted.load());
}

// The caller is aborted by the last step of the work it races a token with,
// on a never-blocking strand (a deferred spawn), so the abort reaches the work
// while the work's completion is already queued. Driven on one thread, so the
// strand's order is exact: the probe runs after the abort, before the select
// resumes. The select's state must outlive whatever the abort left queued.
TEST(SelectTokenAbortTest, AbortArrivingAsTheRacedWorkCompletes) {
  boost::asio::io_context ctx;
  auto gate = std::make_shared<Notify>();
  // Assigned only after work() has taken its address; the body reads it once the gate opens.
  JoinHandle<void> caller;
  bool probed_between = false;
  // Stays -1 if the caller never gets past its select. Otherwise index * 100 plus the value:
  // source 1 with 7 gives 107, a token win gives 0.
  int chosen = -1;
  auto work = [](std::shared_ptr<Notify> g, JoinHandle<void>* caller, bool* probed) -> Awaitable<int> {
    co_await g->wait();
    caller->request_abort();
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::post(ex, [caller, probed] { *probed = !caller->is_finished(); });
    co_return 7;
  };
  caller = JoinHandle<void>(detail::start_task(
      detail::deferring(ctx.get_executor()),
      [](Awaitable<int> w, int* chosen) -> Awaitable<void> {
        auto r = co_await select_biased(CancellationToken(), std::move(w));
        *chosen = static_cast<int>(r.index()) * 100 + (r.index() == 1 ? std::get<1>(r) : 0);
      }(work(gate, &caller, &probed_between), &chosen),
      nullptr));
  // Brings the work up to the gate, so that the abort happens under run().
  ctx.poll();
  gate->notify_one();
  ctx.run();

  EXPECT_TRUE(probed_between) << "the abort was delivered before the caller resumed";
  EXPECT_EQ(chosen, 107) << "the work had finished, so its value is the select's";
  EXPECT_TRUE(caller.is_finished());
}

}  // namespace
}  // namespace nyx::async
