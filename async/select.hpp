#pragma once

// Waiting on several sources at once; the first to finish decides.
//
//   auto r = co_await select_biased(token.cancelled(), tx.closed(), rx.recv());
//   switch (r.index()) { case 0: ...cancelled; case 1: ...receiver gone; case 2: std::get<2>(r) ... }
//
// Every source runs concurrently on the caller's executor. As soon as one
// finishes the others are cancelled and awaited, so no source outlives the
// select. The result holds the chosen source's value (std::monostate for a
// void source); an exception from the chosen source is rethrown.
//
// Choice when several sources have finished by the time the select wakes:
//   select_biased: the lowest-numbered one (a stated priority order);
//   select_random: the first in order from a random starting source, so no
//                  source starves.
// A losing source that had already finished is discarded with its value: race
// only sources whose lost results do not matter (a value taken from a channel
// by a losing receive is dropped).
//
// A cancellation token may stand first in place of `token.cancelled()`:
//
//   auto r = co_await select_biased(token, rx.recv());   // index 0: cancelled
//
// Same result and rules, but the token is watched through a callback instead
// of a source of its own: nearly every select on a hot path races a token that
// never fires, and a losing source costs a spawned coroutine and an abort.
// An already cancelled token wins at once without starting the sources.

#include <array>
#include <cstddef>
#include <exception>
#include <optional>
#include <random>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "async/cancellation_token.hpp"
#include "async/detail/random_choice.hpp"

namespace nyx::async {

// True for the exception a cancelled Asio operation throws.
bool is_operation_aborted(const std::exception_ptr& e);

template <class T>
using SelectValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// How one source ended. A source that loses the race ends with the abort the
// select caused, which happens on nearly every select: it is caught here, next
// to the source, instead of travelling on through the spawned task and being
// rethrown again to be recognised.
template <class T>
struct SelectOutcome {
  std::optional<SelectValue<T>> value;
  std::exception_ptr error;
  bool aborted = false;
};

// True for the abort of a cancelled Asio operation.
bool is_abort(const boost::system::system_error& e);

template <class T>
boost::asio::awaitable<SelectOutcome<T>> select_wrap(boost::asio::awaitable<T> a) {
  SelectOutcome<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(a);
      out.value.emplace();
    } else {
      out.value.emplace(co_await std::move(a));
    }
  } catch (const boost::system::system_error& e) {
    out.error = std::current_exception();
    out.aborted = is_abort(e);
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

template <class... T>
boost::asio::awaitable<std::variant<SelectValue<T>...>> select_from(std::size_t start,
                                                                    boost::asio::awaitable<T>... sources) {
  constexpr std::size_t n = sizeof...(T);
  auto ex = co_await boost::asio::this_coro::executor;
  // Named, not temporaries inside the co_await (GCC 12 destroys those twice).
  auto group = boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(ex, select_wrap(std::move(sources)), boost::asio::deferred)...);
  auto wait = group.async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  auto results = co_await std::move(wait);
  const auto& order = std::get<0>(results);

  // A source finished on its own unless it ended with the cancellation the
  // select itself caused; the first to finish always did.
  // The wrapper catches what its source throws; an error of the spawned task
  // itself (no memory for the result) counts as the source's own.
  std::array<bool, n> finished{};
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          auto& outcome = std::get<2 + 2 * I>(results);
          if (auto& e = std::get<1 + 2 * I>(results)) {
            outcome.error = e;
            outcome.aborted = is_operation_aborted(e);
          }
          finished[I] = I == order[0] || !outcome.aborted;
        }(),
        ...);
  }
  (std::index_sequence_for<T...>{});

  std::size_t winner = order[0];
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = (start + k) % n;
    if (finished[i]) {
      winner = i;
      break;
    }
  }

  std::optional<std::variant<SelectValue<T>...>> out;
  std::exception_ptr error;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          if (I != winner) return;
          auto& outcome = std::get<2 + 2 * I>(results);
          if (outcome.error) {
            error = outcome.error;
          } else {
            out.emplace(std::in_place_index<I>, std::move(*outcome.value));
          }
        }(),
        ...);
  }
  (std::index_sequence_for<T...>{});
  if (error) std::rethrow_exception(error);
  co_return std::move(*out);
}

}  // namespace detail

// Ties go to the earliest source in argument order.
template <class... T>
boost::asio::awaitable<std::variant<SelectValue<T>...>> select_biased(boost::asio::awaitable<T>... sources) {
  static_assert(sizeof...(T) >= 1);
  return detail::select_from<T...>(0, std::move(sources)...);
}

// Ties go to the first finished source counting from a random one.
template <class... T>
boost::asio::awaitable<std::variant<SelectValue<T>...>> select_random(boost::asio::awaitable<T>... sources) {
  static_assert(sizeof...(T) >= 1);
  return detail::select_from<T...>(detail::random_index(sizeof...(T)), std::move(sources)...);
}

namespace detail {

// Shared by a token race, the token's callback and the work's slot. Touched
// on the caller's executor only: the callback posts there.
struct TokenRace {
  boost::asio::cancellation_signal signal;
  bool fired = false;    // the token's cancellation reached the work
  bool done = false;     // the work has ended; a late cancellation is moot
  bool emitted = false;  // a cancellation was passed on to the work
};

// The work's outcome unless the token wins; nothing when it does. The work
// runs as a child coroutine on the caller's executor and is awaited whatever
// happens, like a select source.
template <class T>
boost::asio::awaitable<std::optional<SelectValue<T>>> race_token(CancellationToken token,
                                                                 boost::asio::awaitable<T> work,
                                                                 bool token_wins_ties) {
  if (token.is_cancelled()) co_return std::nullopt;
  auto ex = co_await boost::asio::this_coro::executor;
  auto race = std::make_shared<TokenRace>();
  // The caller's own cancellation (an enclosing select, an aborted task)
  // reaches the work as well.
  auto state = co_await boost::asio::this_coro::cancellation_state;
  auto caller = state.slot();
  if (caller.is_connected()) {
    caller.assign([race](boost::asio::cancellation_type_t type) {
      race->emitted = true;
      race->signal.emit(type);
    });
  }
  std::tuple<std::exception_ptr, SelectOutcome<T>> ended;
  {
    auto registration = token.on_cancel([race, ex] {
      boost::asio::post(ex, [race] {
        if (race->done) return;
        race->fired = true;
        race->emitted = true;
        race->signal.emit(boost::asio::cancellation_type::terminal);
      });
    });
    auto spawned =
        boost::asio::co_spawn(ex, select_wrap(std::move(work)),
                              boost::asio::bind_cancellation_slot(
                                  race->signal.slot(), boost::asio::as_tuple(boost::asio::use_awaitable)));
    ended = co_await std::move(spawned);
    race->done = true;
  }
  if (caller.is_connected()) caller.clear();
  // co_spawn (Boost 1.81) passes a cancellation on to the work through `ex`
  // with a bare pointer into the race's signal; on a never-blocking executor
  // (a deferred spawn) that is a post, possibly still queued now that the work
  // has ended. A handler queued behind it keeps the race alive until it has run.
  if (race->emitted) boost::asio::post(ex, [race] {});
  auto& [spawn_error, outcome] = ended;
  if (spawn_error) {
    outcome.error = spawn_error;
    outcome.aborted = is_operation_aborted(spawn_error);
  }
  if (race->fired) {
    // The work either gave way to the token or finished at the same time.
    if (outcome.aborted || token_wins_ties || coin_flip()) co_return std::nullopt;
  }
  if (outcome.error) std::rethrow_exception(outcome.error);
  co_return std::move(outcome.value);
}

// The same variant with a leading std::monostate for the token.
template <class... V, std::size_t... I>
std::variant<std::monostate, V...> after_token(std::variant<V...>&& v, std::index_sequence<I...>) {
  std::optional<std::variant<std::monostate, V...>> out;
  (
      [&] {
        if (v.index() == I) out.emplace(std::in_place_index<I + 1>, std::move(std::get<I>(v)));
      }(),
      ...);
  return std::move(*out);
}

template <class... T>
boost::asio::awaitable<std::variant<std::monostate, SelectValue<T>...>> select_token(
    CancellationToken token, bool biased, boost::asio::awaitable<T>... sources) {
  using Result = std::variant<std::monostate, SelectValue<T>...>;
  if constexpr (sizeof...(T) == 1) {
    auto raced = race_token(std::move(token), std::move(sources)..., biased);
    auto r = co_await std::move(raced);
    if (!r) co_return Result(std::in_place_index<0>);
    co_return Result(std::in_place_index<1>, std::move(*r));
  } else {
    auto rest = select_from<T...>(biased ? 0 : random_index(sizeof...(T)), std::move(sources)...);
    auto raced = race_token(std::move(token), std::move(rest), biased);
    auto r = co_await std::move(raced);
    if (!r) co_return Result(std::in_place_index<0>);
    co_return after_token(std::move(*r), std::index_sequence_for<T...>{});
  }
}

}  // namespace detail

// The token first: index 0 when it is cancelled, ties to the token.
template <class... T>
boost::asio::awaitable<std::variant<std::monostate, SelectValue<T>...>> select_biased(
    CancellationToken token, boost::asio::awaitable<T>... sources) {
  static_assert(sizeof...(T) >= 1);
  return detail::select_token<T...>(std::move(token), true, std::move(sources)...);
}

// The token first: index 0 when it is cancelled, ties drawn at random.
template <class... T>
boost::asio::awaitable<std::variant<std::monostate, SelectValue<T>...>> select_random(
    CancellationToken token, boost::asio::awaitable<T>... sources) {
  static_assert(sizeof...(T) >= 1);
  return detail::select_token<T...>(std::move(token), false, std::move(sources)...);
}

}  // namespace nyx::async
