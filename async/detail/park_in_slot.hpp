#pragma once

// Parking on a primitive that holds at most one waiter: the state `s` has a
// `mu` and a `shared_ptr<Waiter> waiter` slot guarded by it.
//
//   auto parked = park_in_slot(s, [](const State& st) { return st.value.has_value(); });
//   co_await std::move(parked);   // then look again under the lock
//
// The wait returns at once when `ready(*s)` holds under the lock, else once
// the primitive wakes the slot's waiter (or the wait is cancelled, which
// clears the slot it claimed). `before(w)` runs first in the arming, without
// the lock: a timed wait sets its alarm there, before the waiter is published
// and a waker may resume the coroutine. What `before` refers to must outlive
// the wait (the awaiting coroutine's own locals do).

#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/detail/waiter.hpp"

namespace nyx::async::detail {

template <class S, class Ready, class Before>
boost::asio::awaitable<void> park_in_slot(std::shared_ptr<S> s, Ready ready, Before before) {
  auto w = std::make_shared<Waiter>();
  auto arm = [s, ready = std::move(ready), before = std::move(before)](const std::shared_ptr<Waiter>& self) {
    before(self);
    std::lock_guard lock(s->mu);
    if (ready(*s)) return true;
    if (self->claimed()) return false;  // `before`'s alarm already rang: nothing to publish
    s->waiter = self;
    return false;
  };
  auto on_cancel = [s] {
    std::lock_guard lock(s->mu);
    if (s->waiter && s->waiter->claimed()) s->waiter.reset();
  };
  return Waiter::park(std::move(w), std::move(arm), std::move(on_cancel));
}

template <class S, class Ready>
boost::asio::awaitable<void> park_in_slot(std::shared_ptr<S> s, Ready ready) {
  return park_in_slot(std::move(s), std::move(ready), [](const std::shared_ptr<Waiter>&) {});
}

}  // namespace nyx::async::detail
