/*
 * Tests until_cancelled for work that finishes, work that fails, a token cancelled beforehand and
 * work that ignores its abort. The last case parks a coroutine in DeafOperation, which stores the
 * completion handler until the test calls it, so the caller's return can be observed while the
 * work is still pending.
 */
#include "async/until_cancelled.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nyx::async {
namespace {

class UntilCancelledTest : public ::testing::Test {
 protected:
  Runtime rt{{.worker_threads = 2}};
};

// The flag is set by the first statement of the body, so it stays false if the coroutine is never
// resumed.
Awaitable<int> answer(std::atomic<bool>* started) {
  *started = true;
  co_return 42;
}

Awaitable<int> fails() {
  throw std::runtime_error("provider down");
  co_return 0;
}

// Keeps its completion handler and ignores cancellation: the shape of a host
// callback that does not answer until the test lets it.
struct DeafOperation {
  std::mutex mu;
  std::function<void()> answer;
};

Awaitable<int> never_answers(std::shared_ptr<DeafOperation> op, std::atomic<bool>* entered) {
  auto keep_handler = [op, entered](auto handler) {
    std::lock_guard lock(op->mu);
    // std::function needs a copyable target and the handler is move-only, hence the shared_ptr
    // around it.
    op->answer = [h = std::make_shared<decltype(handler)>(std::move(handler))] { std::move (*h)(); };
    // Only now may the test cancel: the work is parked for good.
    *entered = true;
  };
  // The initiation connects nothing to the handler's cancellation slot, so an abort cannot
  // complete this wait.
  auto parked = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      std::move(keep_handler), boost::asio::use_awaitable);
  co_await std::move(parked);
  co_return 0;
}

TEST_F(UntilCancelledTest, WorkThatFinishesGivesItsValueOrItsError) {
  CancellationToken token;
  std::atomic<bool> started{false};
  EXPECT_EQ(rt.block_on(until_cancelled(token, answer(&started))), std::optional<int>(42));
  EXPECT_THROW(rt.block_on(until_cancelled(token, fails())), std::runtime_error);
}

TEST_F(UntilCancelledTest, CancelledTokenNeverStartsTheWork) {
  CancellationToken token;
  token.cancel();
  std::atomic<bool> started{false};
  EXPECT_EQ(rt.block_on(until_cancelled(token, answer(&started))), std::nullopt);
  EXPECT_FALSE(started.load());
}

TEST_F(UntilCancelledTest, CancellationEndsTheWaitForWorkThatIgnoresIt) {
  CancellationToken token;
  auto op = std::make_shared<DeafOperation>();
  std::atomic<bool> entered{false};
  auto waiting = rt.spawn(until_cancelled(token, never_answers(op, &entered)));
  while (!entered.load()) std::this_thread::yield();
  token.cancel();
  // Nobody has called the stored handler yet, so this join returns only because the aborted task
  // is not awaited.
  EXPECT_EQ(rt.block_on(waiting.join()), std::nullopt);

  // Only now does the abandoned work end.
  boost::asio::post(rt.executor(), [op] {
    // The parked coroutine holds op and op holds its handler, a cycle that would keep both alive.
    // Swapping the handler out breaks it, and the call happens after the lock is released.
    std::function<void()> answer;
    {
      std::lock_guard lock(op->mu);
      answer.swap(op->answer);
    }
    answer();
  });
}

}  // namespace
}  // namespace nyx::async
