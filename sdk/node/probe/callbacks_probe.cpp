// Times callback calls made from native threads: a hook handler, a budget
// check, and a bare thread-safe function that calls the host function and
// hands its result back, the floor both are measured against.

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "async/task.hpp"
#include "core/hooks/hook_event.hpp"
#include "sdk/node/budget/node_budget_guard_js.hpp"
#include "sdk/node/callbacks/callback_handle_js.hpp"
#include "sdk/node/hooks/node_callback_handler_js.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/probe/probe_groups.hpp"
#include "sdk/node/sync_call.hpp"

namespace nyx::node::probe {

namespace {

// One bare round trip: the JavaScript thread calls the function and
// fulfils the caller's promise.
void callbacks_probe_bare_call(napi_env env, napi_value fn, void*, void* data) noexcept {
  // The promise lives on the stack of the calling thread, which stays blocked until it is
  // fulfilled, so the pointer is still good here.
  auto* done = static_cast<std::promise<void>*>(data);
  if (env) {
    napi_value undefined = nullptr;
    napi_value result = nullptr;
    napi_get_undefined(env, &undefined);
    napi_call_function(env, undefined, fn, 0, nullptr, &result);
  }
  // Runs even without an env, when no JavaScript can be called: a caller left waiting would never
  // be joined, and the whole run would hang. Nothing may touch the promise after this line.
  done->set_value();
}

// Budget checks run where the loop makes them: as tasks on the runtime.
async::Awaitable<void> callbacks_probe_budget_loop(std::shared_ptr<NodeBudgetGuard> guard,
                                                   std::vector<double>* out, std::uint32_t calls) {
  // Each check is awaited before the next starts, so a task has one call in flight and the number
  // of tasks sets the concurrency.
  for (std::uint32_t i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    (void)co_await guard->check_before_tool("s", "bash");
    out->push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
}

// Made by callbacks_probe_time, filled by the timing threads and freed by callbacks_probe_finish.
// Each thread or task writes only its own inner vector, so the latencies need no lock.
struct TimingRun {
  std::vector<std::vector<double>> latencies;  // per thread, microseconds
  napi_deferred deferred = nullptr;
  napi_threadsafe_function bare = nullptr;
  napi_threadsafe_function finish = nullptr;
};

void callbacks_probe_finish(napi_env env, napi_value, void*, void* data) noexcept {
  // Takes ownership first, so the run is freed on the early return too.
  std::unique_ptr<TimingRun> run(static_cast<TimingRun*>(data));
  if (!env) return;
  std::size_t total = 0;
  // The result is one flat array in thread order: with 4 threads of 1000 calls it has 4000
  // entries, and those of thread 1 start at index 1000.
  for (auto& l : run->latencies) total += l.size();
  napi_value out = nullptr;
  napi_create_array_with_length(env, total, &out);
  std::uint32_t i = 0;
  for (auto& l : run->latencies) {
    for (double v : l) {
      napi_value n = nullptr;
      napi_create_double(env, v, &n);
      napi_set_element(env, out, i++, n);
    }
  }
  napi_resolve_deferred(env, run->deferred, out);
  // Both functions were created with a thread count of one, so a single release lets each of them
  // end. The bare one exists only for that kind of run.
  if (run->bare) napi_release_threadsafe_function(run->bare, napi_tsfn_release);
  napi_release_threadsafe_function(run->finish, napi_tsfn_release);
}

// timeCallbacks(kind, fn, threads, callsPerThread): latencies in µs.
Napi::Value callbacks_probe_time(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const std::string kind = info[0].As<Napi::String>().Utf8Value();
  const std::uint32_t threads = info[2].As<Napi::Number>().Uint32Value();
  const std::uint32_t calls = info[3].As<Napi::Number>().Uint32Value();
  auto* run = new TimingRun();
  // Sized before any thread starts and never resized again, so pointers to its elements stay valid
  // throughout the run.
  run->latencies.resize(threads);
  napi_value promise = nullptr;
  napi_create_promise(env, &run->deferred, &promise);
  // No JavaScript function is attached; the call only brings callbacks_probe_finish onto the
  // JavaScript thread, where the promise can be resolved.
  napi_create_threadsafe_function(env, nullptr, nullptr, Napi::String::New(env, "probe_finish"), 0, 1,
                                  nullptr, nullptr, nullptr, callbacks_probe_finish, &run->finish);

  std::shared_ptr<hooks::HookHandler> hook;
  std::shared_ptr<NodeBudgetGuard> guard;
  if (kind == "hook")
    hook = std::make_shared<NodeCallbackHandler>(CallbackHandle::create(env, info[1]), 30000);
  if (kind == "budget") {
    NodeBudgetGuard::Handles handles;
    handles.check_before_tool = CallbackHandle::create(env, info[1]);
    guard = std::make_shared<NodeBudgetGuard>(std::move(handles), 5000);
  }
  if (kind == "bare") {
    napi_create_threadsafe_function(env, info[1], nullptr, Napi::String::New(env, "probe_bare"), 0, 1,
                                    nullptr, nullptr, nullptr, callbacks_probe_bare_call, &run->bare);
  }
  // Looked up here because the env may only be used on the JavaScript thread; the thread below
  // gets just the pointer.
  async::Runtime* runtime = module_environment(env).runtime;

  // The waiting needs a thread of its own: the callbacks run on the JavaScript thread, so blocking
  // that one on their results would deadlock. The captured copies of hook and guard keep both
  // alive until this thread is done.
  std::thread([run, hook, guard, runtime, threads, calls] {
    hooks::HookEvent event{hooks::PreToolUseEvent{"s", "bash", json::Value{{"command", "ls"}}, "/work", {}}};
    if (guard) {
      std::vector<async::JoinHandle<void>> tasks;
      for (std::uint32_t t = 0; t < threads; ++t) {
        tasks.push_back(runtime->spawn(callbacks_probe_budget_loop(guard, &run->latencies[t], calls)));
      }
      for (auto& task : tasks) runtime->block_on(task.join());
      // From here the run belongs to the finish callback, which may already have freed it, so it
      // must not be touched again.
      napi_call_threadsafe_function(run->finish, run, napi_tsfn_nonblocking);
      return;
    }
    std::vector<std::thread> workers;
    for (std::uint32_t t = 0; t < threads; ++t) {
      // t is copied because the loop goes on changing it; the other captures are references, which
      // hold because the workers are joined before this scope ends.
      workers.emplace_back([&, t] {
        auto& out = run->latencies[t];
        out.reserve(calls);
        for (std::uint32_t i = 0; i < calls; ++i) {
          const auto start = std::chrono::steady_clock::now();
          if (hook) {
            (void)hook->try_handle(event);
          } else {
            std::promise<void> done;
            auto ready = done.get_future();
            // The clock covers the whole round trip: queueing, the wait for the JavaScript thread,
            // the call, and the wake-up of this thread.
            napi_call_threadsafe_function(run->bare, &done, napi_tsfn_nonblocking);
            ready.wait();
          }
          out.push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
      });
    }
    for (auto& w : workers) w.join();
    napi_call_threadsafe_function(run->finish, run, napi_tsfn_nonblocking);
  }).detach();
  return Napi::Value(env, promise);
}

}  // namespace

void register_callbacks_probe(Napi::Env env, Napi::Object exports) {
  exports.Set("timeCallbacks", Napi::Function::New(env, [](const Napi::CallbackInfo& info) {
                return sync_call(info.Env(), [&] { return callbacks_probe_time(info); });
              }));
}

}  // namespace nyx::node::probe
