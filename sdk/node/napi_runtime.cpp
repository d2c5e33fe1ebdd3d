/*
 * Finds the async runtime for the calling thread and offers a process-wide fallback that is built
 * on first use. current prefers what async::Runtime reports, then the runtime entered through a
 * RuntimeContext, and returns null when there is neither; it does not create the fallback itself.
 * The detail helpers number tasks and decide which task exceptions keep their type and which
 * become a JoinError.
 */
#include "sdk/node/napi_runtime.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/post.hpp>

#include "base/debug/quote.hpp"
#include "base/log.hpp"

namespace nyx::node {

namespace {

// Each thread has its own slot, so entering a runtime on one thread is not seen by another.
thread_local async::Runtime* entered_runtime = nullptr;

constexpr std::string_view kWorkerThreadName = "nyx-code-node-worker";
constexpr std::size_t kOsThreadNameMax = 15;  // Linux keeps 16 bytes with the NUL

// Names every worker: one handler per worker, each held at a latch until all
// have arrived, so each runs on a thread of its own. A refused rename only
// costs the name.
void name_workers(async::Runtime& rt) {
  const std::size_t n = rt.worker_count();
  // The latches are shared with the handlers because a worker may still be inside count_down when
  // the wait below returns and this function's copies go away.
  auto arrived = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(n));
  auto done = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(n));
  const std::string os_name = fallback_thread_os_name();
  for (std::size_t i = 0; i < n; ++i) {
    boost::asio::post(rt.executor(), [arrived, done, os_name] {
      arrived->arrive_and_wait();
      if (int rc = pthread_setname_np(pthread_self(), os_name.c_str()); rc != 0) {
        NYX_LOG(Warn, "nyx_code_node", "could not name runtime worker thread", {"error", rc});
      }
      done->count_down();
    });
  }
  done->wait();
}

// Does not return null: a standard exception during set-up ends the process, so fallback can
// dereference the result without a check.
async::Runtime* build_fallback() {
  try {
    // Heap-allocated and never destroyed: no static destructor joins threads
    // at exit.
    auto* rt = new async::Runtime();
    name_workers(*rt);
    return rt;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to create the async runtime for the Node bindings: %s\n", e.what());
    std::abort();
  }
}

}  // namespace

// Linux refuses a longer name outright instead of shortening it, so it is cut here to
// "nyx-code-node-w".
std::string fallback_thread_os_name() { return std::string(kWorkerThreadName.substr(0, kOsThreadNameMax)); }

namespace detail {

std::string cancelled_text(std::uint64_t id) { return fmt::format("task {} was cancelled", id); }

// CodeError and JsException pass through unchanged, so failure_of can still read their code or
// status. Anything else becomes a JoinError naming the task. The JsException handler must stay
// ahead of the std::exception one, which would also match it.
void rethrow_as_returned_or_join_error(std::uint64_t id, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const error::CodeError&) {
    throw;
  } catch (const JsException&) {
    throw;
  } catch (const std::exception& e) {
    throw JoinError(fmt::format("task {} panicked with message {}", id, debug::quote(e.what())));
  } catch (...) {
    throw JoinError(fmt::format("task {} panicked", id));
  }
}

std::uint64_t next_task_id() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough because the counter only has to give distinct numbers; no other data
  // is published through it.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail

async::Runtime* NapiRuntime::current() {
  if (async::Runtime* rt = async::Runtime::current()) return rt;
  return entered_runtime;
}

async::Runtime& NapiRuntime::fallback() {
  static std::once_flag once;
  static async::Runtime* runtime = nullptr;
  // Threads that arrive during the first call wait until the runtime is built, and later calls
  // reuse the same pointer.
  std::call_once(once, [] { runtime = build_fallback(); });
  return *runtime;
}

// Keeps the previous entry so that contexts can nest: entering B inside A and then leaving B makes
// A current again. They must therefore end in reverse order, on the thread that created them.
RuntimeContext::RuntimeContext(async::Runtime* runtime) : previous_(entered_runtime) {
  entered_runtime = runtime;
}

RuntimeContext::~RuntimeContext() { entered_runtime = previous_; }

}  // namespace nyx::node
