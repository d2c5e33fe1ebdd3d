#include "async/relay.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "async/runtime.hpp"

namespace nyx::async {
namespace {

// Keeps the receiver alive while its receive waits.
Awaitable<std::optional<std::string>> receive(oneshot::Receiver<std::string> rx) {
  co_return co_await rx.recv();
}

TEST(Relay, OneRelayPerRuntimeWhicheverExecutorAsks) {
  Runtime rt({.worker_threads = 2});
  auto on_pool = Relay::of(rt.executor());
  auto on_task = rt.block_on([]() -> Awaitable<std::shared_ptr<Relay>> {
    co_return Relay::of(co_await boost::asio::this_coro::executor);
  }());
  EXPECT_EQ(on_pool, on_task);
  Runtime other({.worker_threads = 2});
  EXPECT_NE(Relay::of(other.executor()), on_pool);
}

// Values handed in while the pool is busy form one burst; each still reaches
// its own receiver.
TEST(Relay, ABurstFromAnotherThreadReachesEveryReceiver) {
  Runtime rt({.worker_threads = 1});
  auto relay = Relay::of(rt.executor());
  std::vector<JoinHandle<std::optional<std::string>>> waits;
  std::vector<oneshot::Sender<std::string>> senders;
  for (int i = 0; i < 5; ++i) {
    auto [tx, rx] = oneshot::channel<std::string>();
    waits.push_back(rt.spawn(receive(std::move(rx))));
    senders.push_back(std::move(tx));
  }
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  boost::asio::post(rt.executor(), [opened] { opened.wait(); });  // holds the only worker
  for (int i = 0; i < 5; ++i) relay->send(std::move(senders[i]), std::to_string(i));
  gate.set_value();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(rt.block_on(waits[i].join()), std::to_string(i));
}

TEST(Relay, AValueForAGoneReceiverIsDropped) {
  Runtime rt({.worker_threads = 1});
  auto relay = Relay::of(rt.executor());
  auto [tx, rx] = oneshot::channel<std::shared_ptr<int>>();
  { auto gone = std::move(rx); }
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  relay->send(std::move(tx), std::move(value));
  rt.block_on([]() -> Awaitable<void> { co_return; }());  // behind the burst on the one worker
  EXPECT_TRUE(watch.expired());
}

// A relay first asked for by a deferring task (as every host task is) runs
// its bursts on the pool, not behind that task: the task holds its strand
// here until the value has arrived.
TEST(Relay, ARelayMadeFromADeferringTaskDoesNotQueueBehindIt) {
  Runtime rt({.worker_threads = 2});
  std::promise<std::shared_ptr<Relay>> made;
  auto relay_of_task = made.get_future();
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  auto holder = rt.block_on([&]() -> Awaitable<JoinHandle<void>> {
    co_return spawn_deferred(
        [](std::promise<std::shared_ptr<Relay>>* made, std::shared_future<void> opened) -> Awaitable<void> {
          made->set_value(Relay::of(co_await boost::asio::this_coro::executor));
          opened.wait();  // keeps its strand, and one worker, busy
        }(&made, opened));
  }());
  auto relay = relay_of_task.get();
  auto [tx, rx] = oneshot::channel<std::string>();
  auto wait = rt.spawn(receive(std::move(rx)));
  relay->send(std::move(tx), std::string("through"));
  EXPECT_EQ(rt.block_on(wait.join()), "through");
  gate.set_value();
  rt.block_on(holder.join());
}

TEST(Relay, ARelayOutlivingItsRuntimeDropsWhatItIsHanded) {
  std::shared_ptr<Relay> relay;
  {
    Runtime rt({.worker_threads = 1});
    relay = Relay::of(rt.executor());
  }
  auto [tx, rx] = oneshot::channel<std::shared_ptr<int>>();
  auto value = std::make_shared<int>(1);
  std::weak_ptr<int> watch = value;
  relay->send(std::move(tx), std::move(value));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

}  // namespace
}  // namespace nyx::async
