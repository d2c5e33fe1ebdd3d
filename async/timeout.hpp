#pragma once

// with_timeout: bounds an awaitable by a duration.
//
//   auto r = co_await with_timeout(5s, fetch(url));
//   if (!r) { /* timed out: fetch was cancelled and has wound down */ }
//
// The result is empty on time-out, else holds the value (std::monostate for a
// void awaitable). Work that has finished by the time the timer fires wins, also
// with a zero duration. Exceptions of the work propagate; cancelling the caller
// cancels both. A duration beyond the clock's range never elapses.

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "async/clock.hpp"
#include "async/select.hpp"

namespace nyx::async {

template <class T>
using Timed = std::optional<SelectValue<T>>;

// On `clock` (tests pass a ManualClock).
template <class T>
boost::asio::awaitable<Timed<T>> with_timeout(std::shared_ptr<Clock> clock, Clock::Duration limit,
                                              boost::asio::awaitable<T> work) {
  auto r = co_await select_biased(std::move(work), clock->sleep(limit));
  if (r.index() == 1) co_return std::nullopt;
  co_return Timed<T>(std::move(std::get<0>(r)));
}

// On the real clock.
template <class T>
boost::asio::awaitable<Timed<T>> with_timeout(Clock::Duration limit, boost::asio::awaitable<T> work) {
  return with_timeout(Clock::real(), limit, std::move(work));
}

}  // namespace nyx::async
