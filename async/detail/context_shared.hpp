#pragma once

// One shared T per execution context (the runtime's pool), made on first use
// from the pool's executor; `Shutdown` runs on it when the context shuts
// down, while the context can still take the wake-ups it causes.
//
//   auto queue = context_shared<AlarmQueue, &AlarmQueue::close>(pool);

#include <memory>
#include <mutex>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include "async/task.hpp"

namespace nyx::async::detail {

template <class T, void (T::*Shutdown)()>
class ContextShared final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;
  explicit ContextShared(boost::asio::execution_context& context)
      : boost::asio::execution_context::service(context) {}

  void shutdown() override {
    std::shared_ptr<T> value;
    {
      std::lock_guard lock(mu_);
      value = value_;
    }
    if (value) ((*value).*Shutdown)();
  }
  std::shared_ptr<T> get(const Executor& pool) {
    std::lock_guard lock(mu_);
    if (!value_) value_ = std::make_shared<T>(pool);
    return value_;
  }

 private:
  std::mutex mu_;
  std::shared_ptr<T> value_;
};

template <class T, void (T::*Shutdown)()>
std::shared_ptr<T> context_shared(const Executor& pool) {
  auto& context = boost::asio::query(pool, boost::asio::execution::context);
  return boost::asio::use_service<ContextShared<T, Shutdown>>(context).get(pool);
}

}  // namespace nyx::async::detail
