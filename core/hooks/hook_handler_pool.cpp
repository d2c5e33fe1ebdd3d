#include "core/hooks/hook_handler_pool.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "async/semaphore.hpp"

namespace nyx::hooks {

struct HookHandlerPool::State {
  explicit State(std::size_t n) : capacity(std::max<std::size_t>(1, n)), slots(capacity) {}

  const std::size_t capacity;
  async::Semaphore slots;  // one permit per call running
  boost::asio::io_context context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> keep_alive{
      context.get_executor()};
  std::mutex mu;  // guards threads
  std::vector<std::thread> threads;
};

HookHandlerPool::HookHandlerPool(std::size_t capacity) : state_(std::make_shared<State>(capacity)) {}

HookHandlerPool::~HookHandlerPool() {
  // A blocked handler must not block whoever drops the pool (possibly a
  // handler itself): each thread ends once its calls have returned.
  std::lock_guard lock(state_->mu);
  state_->keep_alive.reset();
  for (auto& t : state_->threads) t.detach();
  state_->threads.clear();
}

bool HookHandlerPool::try_run(std::function<void()> call, std::function<void()> then) {
  std::lock_guard lock(state_->mu);
  auto permit = state_->slots.try_acquire();
  if (!permit) return false;
  // As many threads as calls running, so a new call never waits behind a
  // blocked one.
  const std::size_t running = state_->capacity - state_->slots.available_permits();
  if (state_->threads.size() < running) {
    state_->threads.emplace_back([state = state_] { state->context.run(); });
  }
  boost::asio::post(state_->context,
                    [call = std::move(call), then = std::move(then), permit = std::move(*permit)]() mutable {
                      call();
                      permit.release();
                      then();
                    });
  return true;
}

std::size_t HookHandlerPool::capacity() const { return state_->capacity; }

std::size_t HookHandlerPool::running() const { return state_->capacity - state_->slots.available_permits(); }

}  // namespace nyx::hooks
