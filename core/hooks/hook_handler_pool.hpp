#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace nyx::hooks {

// Threads of their own for hook handler calls, at most `capacity` calls at
// once. A handler may block as long as it likes (a host callback, a hung
// script): it then holds one of these threads and nothing else, never a
// thread of the runtime's blocking pool that file work needs. With every
// thread taken a call is refused at once instead of queueing behind calls
// that may never end. Threads start as calls need them.
class HookHandlerPool {
 public:
  explicit HookHandlerPool(std::size_t capacity);
  // Waits for nothing: calls running now finish on their threads, which
  // then end.
  ~HookHandlerPool();
  HookHandlerPool(const HookHandlerPool&) = delete;
  HookHandlerPool& operator=(const HookHandlerPool&) = delete;

  // Starts `call` on a free thread and, once its slot is free again, `then`
  // on that thread (so whoever `then` wakes may start the next call at
  // once). False, with neither run, when `capacity` calls are running.
  // Neither may throw. Safe from any thread.
  bool try_run(std::function<void()> call, std::function<void()> then);

  std::size_t capacity() const;
  // Calls started and not yet returned.
  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nyx::hooks
