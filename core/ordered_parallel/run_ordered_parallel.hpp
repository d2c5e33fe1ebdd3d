#pragma once

// Runs one branch per item as its own task on the runtime, at most `limit` at
// a time, and gives one result per item in the order of the items.
//
//   auto results = co_await run_ordered_parallel_with_limit(
//       std::move(calls), width, [invoker](ToolCall call) { return invoker->invoke(std::move(call)); });
//   for (auto& r : results) { r.index == position; r.ok() ? r.value() : r.error().to_string(); }
//
// A branch that throws does not fail the call: its entry holds Panicked with
// the thrown text, and every other branch runs to its end. A branch whose
// task ends cancelled holds JoinFailed. Cancelling the awaiting caller (or
// destroying the awaitable) aborts the running branches; items not yet
// started are never started.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "async/task_set.hpp"
#include "core/ordered_parallel/ordered_parallel_result.hpp"
#include "core/ordered_parallel/panic_payload.hpp"

namespace nyx::ordered_parallel {

// Removes `task_id` from the map and gives the index it stood for, or nothing
// when it is not there.
std::optional<std::size_t> take_ordered_index(std::unordered_map<std::uint64_t, std::size_t>& task_indices,
                                              std::uint64_t task_id);

namespace detail {

template <class A>
struct AwaitableValue;
template <class R>
struct AwaitableValue<async::Awaitable<R>> {
  using type = R;
};

// The value type of the awaitable that `F` returns for an item `T`.
template <class F, class T>
using BranchValue = typename AwaitableValue<std::invoke_result_t<F&, T>>::type;

// The join error's own text: "task was aborted" after an abort, else what
// the task ended with.
std::string join_error_text(const std::exception_ptr& error, bool aborted);
void log_untracked_join_failure(const std::string& error);
void log_mismatched_index(std::size_t tracked_index, std::size_t reported_index);
bool is_cancellation(const std::exception_ptr& error);

// Awaits the branch and reports its outcome under `index`. A cancellation is
// let through, so the task ends without a value; anything else thrown is
// caught as the branch's panic. The branch's frame is gone before this yields.
template <class R>
async::Awaitable<OrderedParallelResult<R>> guarded_branch(std::size_t index, async::Awaitable<R> work) {
  std::exception_ptr panic;
  try {
    R value = co_await std::move(work);
    co_return OrderedParallelResult<R>{index, std::move(value)};
  } catch (...) {
    panic = std::current_exception();
    if (is_cancellation(panic)) throw;
  }
  co_return OrderedParallelResult<R>{index, OrderedParallelError::panicked(panic_payload_to_string(panic))};
}

template <class R>
OrderedParallelResult<R> entry_for(async::JoinResult<OrderedParallelResult<R>> outcome,
                                   std::optional<std::size_t> tracked) {
  if (!outcome.ok()) {
    std::string text = join_error_text(outcome.error(), outcome.aborted());
    if (!tracked) log_untracked_join_failure(text);
    return {tracked.value_or(kUnknownOrderedIndex), OrderedParallelError::join_failed(std::move(text))};
  }
  OrderedParallelResult<R> entry = std::move(outcome).get();
  if (tracked && *tracked != entry.index) {
    log_mismatched_index(*tracked, entry.index);
    entry.index = *tracked;
  }
  return entry;
}

}  // namespace detail

// `branch` is called once per item, in item order, on the caller's task just
// before the item starts; it may read the caller's state, but the awaitable
// it returns runs on another thread and must own what it uses. Must be
// awaited on a runtime (the branches are spawned on the current one). A
// `limit` of 0 is taken as 1. Never fails.
template <class T, class F>
async::Awaitable<std::vector<OrderedParallelResult<detail::BranchValue<F, T>>>>
run_ordered_parallel_with_limit(std::vector<T> items, std::size_t limit, F branch) {
  using R = detail::BranchValue<F, T>;
  using Entry = OrderedParallelResult<R>;
  limit = std::max<std::size_t>(limit, 1);
  std::vector<Entry> results;
  if (items.empty()) co_return results;
  results.reserve(items.size());

  // Destroyed when the caller stops awaiting: that aborts every running branch.
  async::TaskSet<Entry> running;
  std::unordered_map<std::uint64_t, std::size_t> task_indices;
  std::size_t in_flight = 0;
  std::size_t next = 0;
  const auto fill = [&] {
    while (in_flight < limit && next < items.size()) {
      const std::size_t index = next++;
      std::optional<async::Awaitable<R>> work;
      try {
        work.emplace(branch(std::move(items[index])));
      } catch (...) {
        // Thrown before the branch could start: that item's panic, not the runner's.
        results.push_back(
            Entry{index, OrderedParallelError::panicked(panic_payload_to_string(std::current_exception()))});
        continue;
      }
      const auto id = running.spawn(detail::guarded_branch<R>(index, std::move(*work)));
      task_indices.emplace(id, index);
      ++in_flight;
    }
  };

  fill();
  while (in_flight > 0) {
    auto joining = running.join_next_with_id();
    auto joined = co_await std::move(joining);
    if (joined) {
      --in_flight;
      auto tracked = take_ordered_index(task_indices, joined->first);
      results.push_back(detail::entry_for<R>(std::move(joined->second), tracked));
    } else {
      in_flight = 0;  // nothing left in the set: the count cannot be trusted
    }
    fill();
  }
  std::stable_sort(results.begin(), results.end(),
                   [](const Entry& a, const Entry& b) { return a.index < b.index; });
  co_return results;
}

}  // namespace nyx::ordered_parallel
