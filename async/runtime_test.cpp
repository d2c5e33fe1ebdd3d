#include "async/runtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/mpsc.hpp"
#include "async/timeout.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockOnReturnsValueOrRethrows) {
  Runtime rt({.worker_threads = 2});
  EXPECT_EQ(rt.block_on([]() -> Awaitable<int> { co_return 42; }()), 42);
  EXPECT_THROW(rt.block_on([]() -> Awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }()),
               std::runtime_error);
}

TEST(Runtime, CurrentIsSetOnRuntimeThreadsOnly) {
  Runtime rt({.worker_threads = 2, .blocking_threads = 1});
  EXPECT_EQ(Runtime::current(), nullptr);
  auto [on_worker, on_blocking] = rt.block_on([]() -> Awaitable<std::pair<Runtime*, Runtime*>> {
    Runtime* w = Runtime::current();
    Runtime* b = co_await spawn_blocking([] { return Runtime::current(); });
    co_return std::pair{w, b};
  }());
  EXPECT_EQ(on_worker, &rt);
  EXPECT_EQ(on_blocking, &rt);
}

TEST(Runtime, BlockingWorkDoesNotStallWorkers) {
  // One worker: if the blocking call ran on it, the second task could never run
  // and release the latch.
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  std::latch release(1);
  int r = rt.block_on([&]() -> Awaitable<int> {
    auto blocked = spawn(spawn_blocking([&] {
      release.wait();
      return 7;
    }));
    auto releaser = spawn([&]() -> Awaitable<void> {
      release.count_down();
      co_return;
    }());
    co_await releaser.join();
    co_return co_await blocked.join();
  }());
  EXPECT_EQ(r, 7);
}

// Work a worker posts to a task's strand waits until the worker's current
// step ends (no idle worker is woken for it meanwhile), and work posted
// together then runs side by side. The first half fails on a runtime that
// hands posted work to the idle worker at once; the second on one that keeps
// it all on one worker (each job waits, up to the deadline, for the other).
TEST(Runtime, PostedWorkWaitsForTheStepThenSpreads) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::atomic<int> started{0};
  std::atomic<int> met{0};
  auto job = [&] {
    started.fetch_add(1);
    while (started.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (started.load() == 3) met.fetch_add(1);
  };
  // Declared last, so its workers are joined before what the jobs use goes.
  Runtime rt({.worker_threads = 2});
  const bool early = rt.block_on([&]() -> Awaitable<bool> {
    boost::asio::post(detail::make_task_strand(rt.executor()), job);
    // A short look: on a runtime that wakes the idle worker, the job starts at once.
    const auto look = std::chrono::steady_clock::now() + 50ms;
    while (started.load() == 0 && std::chrono::steady_clock::now() < look) std::this_thread::yield();
    const bool ran_early = started.load() != 0;
    boost::asio::post(detail::make_task_strand(rt.executor()), job);
    started.fetch_add(1);  // the two jobs now wait for each other
    co_return ran_early;
  }());
  while (met.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_FALSE(early) << "work posted by a worker started before the worker's step ended";
  EXPECT_EQ(met.load(), 2) << "two jobs posted together did not run side by side";
}

TEST(Runtime, SpawnBlockingPropagatesException) {
  Runtime rt({.worker_threads = 1});
  EXPECT_THROW(rt.block_on(spawn_blocking([]() -> int { throw std::invalid_argument("bad"); })),
               std::logic_error);  // outside a runtime: spawn_blocking itself refuses
  EXPECT_THROW(rt.block_on([]() -> Awaitable<int> {
    co_return co_await spawn_blocking([]() -> int { throw std::invalid_argument("bad"); });
  }()),
               std::invalid_argument);
}

TEST(Runtime, TimedOutBlockingWaitIsAbandonedNotAwaited) {
  // Declared first so that it outlives the runtime, whose blocking thread may
  // still be inside release.wait() after count_down() until it is joined.
  std::latch release(1);
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  auto r = rt.block_on([&]() -> Awaitable<Timed<int>> {
    auto job = spawn_blocking([&] {
      release.wait();
      return 1;
    });
    co_return co_await with_timeout(10ms, std::move(job));
  }());
  EXPECT_FALSE(r.has_value());  // returned while the call still blocks
  release.count_down();
}

TEST(Runtime, MisuseIsRefused) {
  EXPECT_THROW((void)spawn([]() -> Awaitable<void> { co_return; }()), std::logic_error);
  Runtime rt({.worker_threads = 1});
  bool refused = rt.block_on([&]() -> Awaitable<bool> {
    try {
      rt.block_on([]() -> Awaitable<void> { co_return; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(refused);
}

TEST(Runtime, ShutdownAbortsParkedTasksAndJoinsThreads) {
  auto [tx, rx] = mpsc::channel<int>(1);
  CancellationToken never;
  std::atomic<int> wound_down{0};
  {
    Runtime rt({.worker_threads = 2, .blocking_threads = 1});
    struct Count {
      std::atomic<int>* n;
      ~Count() { ++*n; }
    };
    rt.spawn([](mpsc::Receiver<int> rx, std::atomic<int>* n) -> Awaitable<void> {
        Count c{n};
        co_await rx.recv();  // the sender stays alive: never completes
      }(std::move(rx), &wound_down))
        .detach();
    rt.spawn([](CancellationToken t, std::atomic<int>* n) -> Awaitable<void> {
        Count c{n};
        co_await t.cancelled();
      }(never, &wound_down))
        .detach();
    rt.spawn([](std::atomic<int>* n) -> Awaitable<void> {
        Count c{n};
        co_await Clock::real()->sleep(1h);
      }(&wound_down))
        .detach();
    // Spawned on its executor from outside: the runtime's task all the same.
    spawn(rt.executor(),
          [](CancellationToken t, std::atomic<int>* n) -> Awaitable<void> {
            Count c{n};
            co_await t.cancelled();
          }(never, &wound_down))
        .detach();
    rt.shutdown();
    EXPECT_EQ(wound_down.load(), 4);
    // A task spawned after shutdown never runs.
    EXPECT_NO_THROW(rt.spawn([]() -> Awaitable<void> { co_return; }()).detach());
  }
  EXPECT_TRUE(tx.is_closed());
}

TEST(Runtime, ShutdownOnItsOwnThreadsNeverEndsTheProcess) {
  {
    // Refused there, it leaves the runtime to be shut down, threads joined,
    // when the runtime goes.
    Runtime rt({.worker_threads = 2, .blocking_threads = 1});
    bool refused = rt.block_on([](Runtime* rt) -> Awaitable<bool> {
      try {
        rt->shutdown();
      } catch (const std::logic_error&) {
        co_return true;
      }
      co_return false;
    }(&rt));
    EXPECT_TRUE(refused);
  }

  // Destroyed by one of its own tasks: the destructor does not throw; that
  // thread is no longer a runtime thread afterwards.
  auto* rt = new Runtime({.worker_threads = 2, .blocking_threads = 1});
  std::promise<bool> destroyed;
  rt->spawn([](Runtime* rt, std::promise<bool>* destroyed) -> Awaitable<void> {
      delete rt;
      destroyed->set_value(Runtime::current() == nullptr);
      co_return;
    }(rt, &destroyed))
      .detach();
  EXPECT_TRUE(destroyed.get_future().get());
}

}  // namespace
}  // namespace nyx::async
