#pragma once

// The two ways every exported method runs asynchronous work: spawn (a task
// with a join handle) and block_on (run to completion on the calling thread).
// Both use the calling thread's current runtime: a runtime's own thread, or
// the JavaScript thread while a synchronous method has entered the shared
// runtime (RuntimeContext). Without one they use the process-wide fallback
// runtime, built on first use and never destroyed.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "base/error.hpp"
#include "core/error/code_error.hpp"
#include "sdk/node/js_error.hpp"

namespace nyx::node {

// The work of a task ended with an exception that is no failure a method
// returns (neither a CodeError nor a binding failure), or the task was
// cancelled. The text names the task: "task 7 panicked with message \"boom\"",
// "task 7 was cancelled".
class JoinError : public nyx::Error {
 public:
  using nyx::Error::Error;
};

// A spawned task. Dropping the handle detaches the task: it runs on.
template <class T>
class NapiJoinHandle {
 public:
  NapiJoinHandle(std::uint64_t id, async::JoinHandle<T> inner) : id_(id), inner_(std::move(inner)) {}
  NapiJoinHandle(NapiJoinHandle&&) noexcept = default;
  NapiJoinHandle& operator=(NapiJoinHandle&& o) noexcept {
    inner_.detach();
    id_ = o.id_;
    inner_ = std::move(o.inner_);
    return *this;
  }
  ~NapiJoinHandle() { inner_.detach(); }

  std::uint64_t id() const { return id_; }

  // The work's value; a CodeError or JsException it failed with is rethrown
  // as it is, anything else becomes a JoinError.
  async::Awaitable<T> join() {
    async::JoinResult<T> result = co_await inner_.join_result();
    if (result.aborted()) throw JoinError(cancelled_text(id_));
    if (!result.ok()) rethrow_as_returned_or_join_error(id_, result.error());
    co_return std::move(result).get();
  }

 private:
  static std::string cancelled_text(std::uint64_t id);
  [[noreturn]] static void rethrow_as_returned_or_join_error(std::uint64_t id, std::exception_ptr error);

  std::uint64_t id_;
  async::JoinHandle<T> inner_;
};

namespace detail {
std::string cancelled_text(std::uint64_t id);
[[noreturn]] void rethrow_as_returned_or_join_error(std::uint64_t id, std::exception_ptr error);
std::uint64_t next_task_id();
}  // namespace detail

template <class T>
std::string NapiJoinHandle<T>::cancelled_text(std::uint64_t id) {
  return detail::cancelled_text(id);
}
template <class T>
void NapiJoinHandle<T>::rethrow_as_returned_or_join_error(std::uint64_t id, std::exception_ptr error) {
  detail::rethrow_as_returned_or_join_error(id, error);
}

class NapiRuntime {
 public:
  // The runtime of the calling thread (own thread or entered), or nullptr.
  static async::Runtime* current();
  // The fallback runtime, built on first call.
  static async::Runtime& fallback();

  template <class T>
  static NapiJoinHandle<T> spawn(async::Awaitable<T> work) {
    // From a worker, the task queues behind the spawning task, which mostly
    // awaits it at once: no other worker is woken for the hand-off.
    if (async::Runtime::on_worker_thread()) {
      return NapiJoinHandle<T>(detail::next_task_id(), async::spawn_deferred(std::move(work)));
    }
    async::Runtime* rt = current();
    if (!rt) rt = &fallback();
    return NapiJoinHandle<T>(detail::next_task_id(), rt->spawn(std::move(work)));
  }

  // Only from a thread that is not a runtime worker (the JavaScript thread).
  template <class T>
  static T block_on(async::Awaitable<T> work) {
    async::Runtime* rt = current();
    if (!rt) rt = &fallback();
    return rt->block_on(std::move(work));
  }
};

// Makes `runtime` the current runtime of the calling thread for its lifetime;
// a synchronous method enters the shared runtime this way.
class RuntimeContext {
 public:
  explicit RuntimeContext(async::Runtime* runtime);
  ~RuntimeContext();
  RuntimeContext(const RuntimeContext&) = delete;
  RuntimeContext& operator=(const RuntimeContext&) = delete;

 private:
  async::Runtime* previous_;
};

// The OS name of the fallback runtime's worker threads: the full name
// "nyx-code-node-worker" cut to the 15 bytes Linux keeps.
std::string fallback_thread_os_name();

}  // namespace nyx::node
