#pragma once

// Waiting for work unless a token is cancelled first.
//
//   auto r = co_await until_cancelled(run_token, provider->query(q));
//   if (!r) { /* cancelled: the query was told to stop and left behind */ }
//
// The work runs as a task of its own. When the token wins (it is asked
// first), the task is aborted and NOT awaited: work that ignores the abort
// (a host callback that never answers) cannot hold the caller. Use it where
// the caller must stay responsive to cancellation and the abandoned work owns
// everything it touches. The work's exception, when it finishes first with
// one, is rethrown. An already cancelled token never starts the work.

#include <optional>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "async/cancellation_token.hpp"
#include "async/runtime.hpp"
#include "async/select.hpp"
#include "async/task.hpp"

namespace nyx::async {

template <class T>
Awaitable<std::optional<SelectValue<T>>> until_cancelled(CancellationToken token, Awaitable<T> work) {
  if (token.is_cancelled()) co_return std::nullopt;
  JoinHandle<T> task;
  if (auto* rt = Runtime::current()) {
    task = rt->spawn(std::move(work));
  } else {
    task = spawn(co_await boost::asio::this_coro::executor, std::move(work));
  }
  auto joined = task.join();
  auto raced = select_biased(token, std::move(joined));
  auto r = co_await std::move(raced);
  if (r.index() == 0) co_return std::nullopt;  // the handle's end aborts the task
  co_return std::optional<SelectValue<T>>(std::move(std::get<1>(r)));
}

}  // namespace nyx::async
