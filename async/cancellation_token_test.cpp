/*
 * Checks which tokens a cancel reaches, and that waits and callbacks react once whether they are
 * set up before, during or after it. Plain state and callbacks are tested on the calling thread,
 * since cancel() and a late on_cancel() run callbacks inline. Waits on cancelled() go through a
 * Runtime.
 */
#include "async/cancellation_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/timeout.hpp"

namespace nyx::async {
namespace {

using namespace std::chrono_literals;

TEST(CancellationToken, CancelFlowsDownTheTreeOnly) {
  struct Case {
    const char* name;
    int cancel;  // 0 root, 1 child, 2 grandchild
    bool root, child, sibling, grandchild;
  };
  const Case cases[] = {
      {"root", 0, true, true, true, true},
      {"child", 1, false, true, false, true},
      {"grandchild", 2, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CancellationToken root;
    CancellationToken child = root.child_token();
    CancellationToken sibling = root.child_token();
    CancellationToken grandchild = child.child_token();
    // These are copies sharing state with the named tokens, so cancelling by index acts on the
    // tokens checked below.
    CancellationToken tokens[] = {root, child, grandchild};
    tokens[c.cancel].cancel();
    EXPECT_EQ(root.is_cancelled(), c.root);
    EXPECT_EQ(child.is_cancelled(), c.child);
    EXPECT_EQ(sibling.is_cancelled(), c.sibling);
    EXPECT_EQ(grandchild.is_cancelled(), c.grandchild);
  }
}

TEST(CancellationToken, CopiesShareStateAndChildOfCancelledIsCancelled) {
  CancellationToken a;
  CancellationToken b = a;
  EXPECT_TRUE(a == b);
  b.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(a.child_token().is_cancelled());
  a.cancel();  // idempotent
}

TEST(CancellationToken, ChildOutlivingItsParentHandleStillFollowsIt) {
  CancellationToken child;
  CancellationToken keep;
  {
    CancellationToken parent;
    keep = parent;
    // The `parent` handle dies with this scope, but `keep` shares its node, so cancelling through
    // `keep` must still reach the child.
    child = parent.child_token();
  }
  keep.cancel();
  EXPECT_TRUE(child.is_cancelled());
}

TEST(CancellationToken, ParentCancelWakesEveryChildWaiterPromptly) {
  Runtime rt({.worker_threads = 2});
  CancellationToken parent;
  constexpr int kWaiters = 64;
  std::atomic<int> woken{0};
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < kWaiters; ++i) {
    // Even indices wait on a grandchild whose middle token is a temporary. The wake-up must pass
    // through a node that only its descendant keeps alive.
    CancellationToken child = (i % 2 ? parent.child_token() : parent.child_token().child_token());
    // The token is taken by value because `child` ends with each loop pass while the task is still
    // waiting. `woken` is passed by pointer and outlives the tasks, as every one is joined below.
    handles.push_back(rt.spawn([](CancellationToken t, std::atomic<int>* n) -> Awaitable<void> {
      co_await t.cancelled();
      ++*n;
    }(child, &woken)));
  }
  std::this_thread::sleep_for(20ms);  // let them park
  EXPECT_EQ(woken.load(), 0);
  parent.cancel();
  for (auto& h : handles) rt.block_on(h.join());
  EXPECT_EQ(woken.load(), kWaiters);
}

TEST(CancellationToken, CancelledCompletesAtOnceWhenAlreadyCancelled) {
  Runtime rt({.worker_threads = 1});
  CancellationToken t;
  t.cancel();
  EXPECT_NO_THROW(rt.block_on(t.cancelled()));
}

TEST(CancellationToken, WaitingCanItselfBeCancelled) {
  Runtime rt({.worker_threads = 1});
  CancellationToken t;
  auto r = rt.block_on(with_timeout(10ms, t.cancelled()));
  EXPECT_FALSE(r.has_value());
  // The abandoned wait left nothing behind that a later cancel would trip on.
  t.cancel();
  // The token is cancelled by now, so the wait completes without using up its one-second limit.
  EXPECT_TRUE(rt.block_on(with_timeout(1s, t.cancelled())).has_value());
}

TEST(CancellationToken, CallbacksRunOnceAndUnregisterOnDestruction) {
  CancellationToken parent;
  CancellationToken child = parent.child_token();
  int kept = 0, dropped = 0;
  auto keep = child.on_cancel([&] { ++kept; });
  {
    auto drop = child.on_cancel([&] { ++dropped; });
  }
  parent.cancel();
  child.cancel();
  // The parent's cancel already ran the callback through the child's source; the child's own
  // cancel then finds a stop already requested and runs nothing.
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  int late = 0;
  auto immediate = child.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(CancellationToken, ConcurrentCancelAndRegistration) {
  for (int round = 0; round < 50; ++round) {
    CancellationToken t;
    std::atomic<int> ran{0};
    std::thread canceller([&] { t.cancel(); });
    std::vector<CancellationToken::Registration> regs;
    // Each registration is kept until after the join. One dropped before the cancel would
    // unregister its callback and leave the count below 20. The counter is atomic because
    // callbacks may run on either thread.
    for (int i = 0; i < 20; ++i) regs.push_back(t.on_cancel([&] { ++ran; }));
    canceller.join();
    // Each callback ran exactly once: at registration or at the cancel.
    EXPECT_EQ(ran.load(), 20);
  }
}

}  // namespace
}  // namespace nyx::async
