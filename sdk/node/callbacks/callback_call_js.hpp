#pragma once

// One call through a callback handle: the arguments and the reply are made
// on the JavaScript thread; the caller waits for the reply with a time-out,
// either blocking its own thread (a thread that may block) or as an await
// (a runtime worker, which must never block). A reply after the wait gave
// up is dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <napi.h>

#include <boost/asio/this_coro.hpp>

#include "async/oneshot.hpp"
#include "async/relay.hpp"
#include "sdk/node/callbacks/callback_handle_js.hpp"
#include "sdk/node/callbacks/reply_port.hpp"
#include "sdk/node/callbacks/safe_callback_js.hpp"

namespace nyx::node {

template <class R>
struct CallbackRequest {
  // JavaScript thread; a throw prevents the call (the waiter sees a
  // disconnected call).
  std::function<std::vector<napi_value>(Napi::Env)> arguments;
  std::function<R(Napi::Env, CallbackOutcome)> reply;
};

// The call could not be queued; the Node-API status name.
struct NotQueued {
  std::string status;
};

template <class R>
using CallbackAnswer = std::variant<R, NotQueued, ReplyMiss>;

namespace detail {

template <class R>
class CallbackCallJs final : public PostedCall {
 public:
  CallbackCallJs(CallbackRequest<R> request, std::shared_ptr<ReplyPort<R>> port)
      : request_(std::move(request)), port_(std::move(port)) {}

  void run(Napi::Env env, Napi::Function wrapped) override {
    std::vector<napi_value> args = request_.arguments(env);
    Napi::Value envelope = wrapped.Call(env.Undefined(), args.size(), args.data());
    port_->deliver(request_.reply(env, decode_callback_outcome(env, envelope)));
  }
  std::shared_ptr<PendingReply> pending() const override { return port_; }

 private:
  CallbackRequest<R> request_;
  std::shared_ptr<ReplyPort<R>> port_;
};

}  // namespace detail

// Blocks the calling thread: only for threads that may block.
template <class R>
CallbackAnswer<R> call_and_wait(CallbackHandle& handle, CallbackRequest<R> request,
                                std::uint64_t timeout_ms) {
  auto promise = std::make_shared<std::promise<std::optional<R>>>();
  std::future<std::optional<R>> reply = promise->get_future();
  auto port =
      std::make_shared<ReplyPort<R>>([promise](std::optional<R> r) { promise->set_value(std::move(r)); });
  auto refused =
      handle.post(std::make_unique<detail::CallbackCallJs<R>>(std::move(request), std::move(port)));
  if (refused) return NotQueued{*refused};
  if (timeout_ms == 0) return ReplyMiss::TimedOut;
  if (wait_is_bounded(timeout_ms) &&
      reply.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
    return ReplyMiss::TimedOut;
  }
  std::optional<R> got = reply.get();
  if (!got) return ReplyMiss::Disconnected;
  return std::move(*got);
}

// Awaits the reply: the calling worker goes on with other tasks meanwhile.
template <class R>
boost::asio::awaitable<CallbackAnswer<R>> call_and_await(std::shared_ptr<CallbackHandle> handle,
                                                         CallbackRequest<R> request,
                                                         std::uint64_t timeout_ms) {
  auto [tx, rx] = async::oneshot::channel<R>();
  auto sender = std::make_shared<std::optional<async::oneshot::Sender<R>>>(std::move(tx));
  // The JavaScript thread answers the waiting calls of all workers in a row.
  auto relay = async::Relay::of(co_await boost::asio::this_coro::executor);
  auto port = std::make_shared<ReplyPort<R>>([sender, relay](std::optional<R> r) {
    if (r && *sender) relay->send(std::move(**sender), std::move(*r));
    sender->reset();
  });
  auto refused =
      handle->post(std::make_unique<detail::CallbackCallJs<R>>(std::move(request), std::move(port)));
  if (refused) co_return NotQueued{*refused};
  if (timeout_ms == 0) co_return ReplyMiss::TimedOut;
  std::optional<R> got;
  if (wait_is_bounded(timeout_ms)) {
    auto wait = rx.recv_for(std::chrono::milliseconds(timeout_ms));
    auto timed = co_await std::move(wait);
    if (!timed) co_return ReplyMiss::TimedOut;
    got = std::move(*timed);
  } else {
    got = co_await rx.recv();
  }
  if (!got) co_return ReplyMiss::Disconnected;
  co_return std::move(*got);
}

// The arguments of a call that takes one JSON value.
inline std::function<std::vector<napi_value>(Napi::Env)> json_callback_arguments(json::Value value) {
  return [value = std::move(value)](Napi::Env env) {
    return std::vector<napi_value>{json_to_callback_argument(env, value)};
  };
}

// Posts without waiting; the answer is decoded and dropped.
void post_and_forget(CallbackHandle& handle, std::function<std::vector<napi_value>(Napi::Env)> arguments);

}  // namespace nyx::node
