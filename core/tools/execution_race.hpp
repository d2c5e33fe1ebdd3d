#pragma once

// Waiting on a tool execution together with the caller's cancellation token
// and, when a time-out applies, a timer. The first to happen decides; the
// token wins a tie with either (an execution that returns because the token
// fired counts as cancelled), and the execution one with the timer. The
// losing execution is told to stop (its token cancelled, its task aborted)
// and awaited before the race returns, so it never runs on behind the
// caller's back; a tool that ignores both only delays the return.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>

#include "async/cancellation_token.hpp"
#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/task.hpp"

namespace nyx::tools {

enum class ExecutionRaceWinner : std::uint8_t { Execution, Cancellation, Timer };

template <class T>
struct ExecutionRaceOutcome {
  ExecutionRaceWinner winner;
  std::optional<T> value;  // the execution's result when it won
};

struct ExecutionDeadline {
  std::shared_ptr<async::Clock> clock;
  async::Clock::Duration limit;
};

// Which comes first of `ended` (the execution's task has ended), the
// caller's token and the deadline, with the ties above.
boost::asio::awaitable<ExecutionRaceWinner> first_to_happen(boost::asio::awaitable<void> ended,
                                                            async::CancellationToken caller,
                                                            std::optional<ExecutionDeadline> deadline);

// `execution_token` is the token the execution's tools watch (usually a
// child of `caller`); it is cancelled when the execution loses. The
// execution's exception, when it wins with one, is rethrown.
template <class T>
boost::asio::awaitable<ExecutionRaceOutcome<T>> race_execution(boost::asio::awaitable<T> execution,
                                                               async::CancellationToken caller,
                                                               async::CancellationToken execution_token,
                                                               std::optional<ExecutionDeadline> deadline) {
  async::JoinHandle<T> task;
  if (auto* rt = async::Runtime::current()) {
    task = rt->spawn(std::move(execution));
  } else {
    task = async::spawn(co_await boost::asio::this_coro::executor, std::move(execution));
  }

  auto first = first_to_happen(task.finished(), caller, std::move(deadline));
  const ExecutionRaceWinner winner = co_await std::move(first);
  std::optional<T> value;
  if (winner == ExecutionRaceWinner::Execution) {
    auto joined = task.join_result();
    value.emplace((co_await std::move(joined)).get());
  }
  if (winner != ExecutionRaceWinner::Execution) {
    // The abort first: it reaches the task's strand before any wake-up the
    // token causes there, so a tool that returns on its token still finds
    // its call abandoned.
    task.request_abort();
    execution_token.cancel();
    // The wind-down is awaited even if this wait itself is cancelled.
    co_await boost::asio::this_coro::reset_cancellation_state(
        [](boost::asio::cancellation_type) { return boost::asio::cancellation_type::none; });
    auto wound_down = task.join_result();
    (void)co_await std::move(wound_down);
  }
  ExecutionRaceOutcome<T> outcome{winner, std::move(value)};
  co_return outcome;
}

}  // namespace nyx::tools
