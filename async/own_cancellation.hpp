#pragma once

// The running task's own cancellation, told apart from an error code.
//
//   catch (...) { failure = std::current_exception(); }
//   co_await throw_if_cancelled();   // the task itself was stopped: stays a cancellation
//   /* `failure` is the work's own failure, also an aborted socket read */
//
// An operation_aborted error says only that some operation was aborted: a
// socket closed under a read raises it too. Whether the task itself was
// stopped (aborted, a lost select, a time-out around it) is in its
// cancellation state, which every coroutine it awaits shares.

#include "async/task.hpp"

namespace nyx::async {

// Throws what a cancelled Asio operation throws once the running task has
// been cancelled, so a select or time-out around it sees the cancellation
// it caused; returns otherwise.
Awaitable<void> throw_if_cancelled();

}  // namespace nyx::async
