#pragma once

// Waiting until one of several receivers has something, without taking it.
//
//   while (!take_whatever_is_there()) {
//     co_await until_any_ready(loop_rx.ready_source(), events_rx.ready_source());
//   }
//
// One parked waiter is armed on every source at once; the first source that
// becomes ready (a value, or its end) wakes it and the others forget it. So
// nothing is spawned and nothing is aborted, which a select of receives costs
// on every wait. Returns at once when a source is ready already. The caller
// takes what is there afterwards (try_recv), so a readiness it does not act
// on loses nothing. Only for receivers that nobody else awaits meanwhile (an
// mpsc receiver has one parked receive).

#include <memory>
#include <tuple>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "async/detail/waiter.hpp"

namespace nyx::async {

// A source has `bool arm(const std::shared_ptr<detail::Waiter>&)`, true when
// ready now, else the waiter parked until it is, and
// `void disarm(const std::shared_ptr<detail::Waiter>&)`, which forgets it.
//
// Later sources are armed after earlier ones may already have woken the
// waiter, so the awaiting coroutine must run on a strand (a task's) that the
// arming thread holds: the wait resumes only after the arming has returned.
template <class... Source>
boost::asio::awaitable<void> until_any_ready(Source... sources) {
  static_assert(sizeof...(Source) >= 1);
  auto w = std::make_shared<detail::Waiter>();
  // However the wait ends (woken, cancelled): a waiter some source still
  // holds is claimed already, so holding it a moment longer is harmless.
  struct Disarm {
    const std::shared_ptr<detail::Waiter>& w;
    const std::tuple<const Source&...> sources;
    ~Disarm() {
      std::apply([this](const auto&... s) { (s.disarm(w), ...); }, sources);
    }
  } disarm{w, {sources...}};
  auto parked = detail::Waiter::park(
      w, [&](const std::shared_ptr<detail::Waiter>& self) { return (sources.arm(self) || ...); }, nullptr);
  co_await std::move(parked);
}

}  // namespace nyx::async
