#pragma once

#include "async/task.hpp"

namespace nyx::async {

// A strand of its own over the pool under `ex` (a task's strand or a
// runtime's executor), as a new task would get: for work that one coroutine
// starts, awaits and cancels itself, which should run beside the rest rather
// than take turns on the caller's strand.
inline Executor separate_strand(const Executor& ex) {
  return detail::make_task_strand(detail::pool_executor(ex));
}

}  // namespace nyx::async
