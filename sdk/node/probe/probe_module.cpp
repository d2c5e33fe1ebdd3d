// A test-only module built from the same bridge as the product module: it
// exports calls that panic, fail with each error kind, hold work in flight
// or read a sample option record, so the JavaScript tests can drive the
// bridge's paths that no product call reaches on purpose.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <napi.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "async/notify.hpp"
#include "base/json/error.hpp"
#include "core/error/code_error.hpp"
#include "sdk/node/arguments.hpp"
#include "sdk/node/module_environment.hpp"
#include "sdk/node/napi_runtime.hpp"
#include "sdk/node/probe/probe_exports.hpp"
#include "sdk/node/probe/probe_groups.hpp"
#include "sdk/node/promise_bridge.hpp"
#include "sdk/node/shared_runtime.hpp"
#include "sdk/node/sync_call.hpp"

namespace {

using nyx::async::Awaitable;
using nyx::error::CodeError;
using nyx::error::SessionBuildResource;
namespace node = nyx::node;

// Reads the runtime from the calling environment, so it has to be used on that environment's
// JavaScript thread, before work is handed over.
nyx::async::Runtime* shared(const Napi::CallbackInfo& info) {
  return node::module_environment(info.Env()).runtime;
}

Napi::Value undefined_of(Napi::Env env) { return env.Undefined(); }

Napi::Value string_result(Napi::Env env, std::string s) { return Napi::String::New(env, s); }

// An admission lease: one holder at a time, released when its holder unwinds.
std::atomic<bool> lease_held{false};
class Lease {
 public:
  Lease() {
    // exchange returns the old value: true means somebody else holds the lease. Throwing from the
    // constructor means the destructor won't run, so the holder's flag stays set.
    if (lease_held.exchange(true)) throw CodeError::session_busy("probe");
  }
  ~Lease() { lease_held.store(false); }
  // A copy would clear the flag in its destructor while the first holder still relied on it.
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
};

// The lease lives in the coroutine's frame, and the post makes the coroutine suspend once, so the
// throw comes from resumed work. Unwinding then releases the lease, which a test can confirm
// through lease_is_held. The message is taken by value because the caller's string is gone by
// then.
Awaitable<void> panic_holding_lease(std::string message) {
  Lease lease;
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  throw std::logic_error(message);
}

// A second call while the first still holds the lease fails with session_busy instead of the given
// message.
Napi::Value panic_with_lease(const Napi::CallbackInfo& info) {
  std::string message = node::read_string(info[0]);
  return node::promise_call<void>(info.Env(), shared(info), node::spawned(panic_holding_lease(message)),
                                  undefined_of);
}

Napi::Value lease_is_held(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), lease_held.load());
}

// The tags are agreed with the JavaScript callers, so renumbering them changes what a test asks
// for. Tags 0 to 15 pick one error each; 16 and above fall to the internal error, whose nested
// cause lets a test see how a chain is reported.
CodeError code_error_of(std::uint32_t tag) {
  switch (tag) {
    case 0: return CodeError::config("bad key");
    case 1: return CodeError::llm("overloaded");
    case 2: return CodeError::tool("bash", "exit 1");
    case 3: return CodeError::session("lost");
    case 4: return CodeError::session_configuration("model", "empty");
    case 5: return CodeError::session_initialization(SessionBuildResource::Queue, "disk full");
    case 6: return CodeError::async_session_build_required(SessionBuildResource::Queue);
    case 7: return CodeError::session_closed("s-1");
    case 8: return CodeError::session_busy("s-1");
    case 9: return CodeError::budget_exhausted("tokens", "limit 10");
    case 10: return CodeError::security("denied");
    case 11: return CodeError::context("too long");
    case 12: return CodeError::mcp("gone");
    case 13: return CodeError::queue("full");
    case 14: return CodeError::io(std::make_error_code(std::errc::no_such_file_or_directory));
    case 15: return CodeError::serialization(nyx::json::Error("expected value", 1, 1));
    default: return CodeError::internal(nyx::Error("top", nyx::Error("root cause")));
  }
}

Awaitable<void> fail_with(std::uint32_t tag) {
  throw code_error_of(tag);
  // Never reached, but it makes this function a coroutine. Without it the throw would leave the
  // plain call in code_error, before promise_call had been entered, instead of failing the spawned
  // work.
  co_return;
}

Napi::Value code_error(const Napi::CallbackInfo& info) {
  std::uint32_t tag = node::read_u32(info[0]);
  return node::promise_call<void>(info.Env(), shared(info), node::spawned(fail_with(tag)), undefined_of);
}

// Really a 24-hour timer: far longer than a test runs, so in practice the work ends by being
// cancelled along with its runtime or task.
Awaitable<void> wait_forever() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(24));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

Napi::Value hold(const Napi::CallbackInfo& info) {
  return node::promise_call<void>(info.Env(), shared(info), node::spawned(wait_forever()), undefined_of);
}

Awaitable<std::string> settle_later(std::uint32_t ms) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(boost::asio::use_awaitable);
  co_return "settled";
}

// Settles after `ms` with nothing on the JavaScript side keeping the process
// alive but the promise itself.
Napi::Value after(const Napi::CallbackInfo& info) {
  std::uint32_t ms = node::read_u32(info[0]);
  return node::promise_call<std::string>(info.Env(), shared(info), node::spawned(settle_later(ms)),
                                         string_result);
}

// One process-wide gate, shared by every environment and open for good once
// opened: work held at it finishes when a test opens it, after its
// environment may have ended.
nyx::async::Notify& gate() {
  // Never deleted, so work still held here while the process exits does not find a destroyed
  // object.
  static auto* g = new nyx::async::Notify();
  return *g;
}
std::atomic<bool> gate_open{false};

Awaitable<std::string> wait_at_gate() {
  // The waiter is created before the flag is read. If the gate opens between the check and the
  // wait, the notification comes after the waiter exists and still counts for it; in the other
  // order that wake-up could be lost.
  auto opened = gate().notified();
  if (!gate_open.load()) co_await opened.wait();
  co_return "opened";
}

Napi::Value hold_at_gate(const Napi::CallbackInfo& info) {
  return node::promise_call<std::string>(
      info.Env(), shared(info), node::spawned(wait_at_gate()),
      [](Napi::Env env, std::string s) { return Napi::String::New(env, s); });
}

Napi::Value open_gate(const Napi::CallbackInfo& info) {
  // Flag first, then the wake-up: work already waiting gets the notification, and work that
  // arrives later sees the flag and does not wait.
  gate_open.store(true);
  gate().notify_waiters();
  return info.Env().Undefined();
}

// Work whose join handle is dropped at once reports whether it ran to its
// end or was aborted.
struct DetachedOutcome {
  nyx::async::Notify done;
  // Set only on the last line of detached_work, so it stays false if the work is dropped earlier.
  std::atomic<bool> completed{false};
};

Awaitable<void> detached_work(std::shared_ptr<DetachedOutcome> outcome) {
  // Its destructor signals both when the body ends and when the coroutine's frame is destroyed by
  // an abort, so the waiter hears of either. On a normal end it runs after the store to completed,
  // so the waiter then reads true.
  struct Report {
    std::shared_ptr<DetachedOutcome> outcome;
    ~Report() { outcome->done.notify_one(); }
  } report{outcome};
  // Three trips through the executor give an abort places to take effect; without a suspension the
  // work would run to its end once started.
  for (int i = 0; i < 3; ++i) {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
  }
  outcome->completed.store(true);
}

Awaitable<std::string> run_with_dropped_handle() {
  auto outcome = std::make_shared<DetachedOutcome>();
  { auto dropped = node::NapiRuntime::spawn(detached_work(outcome)); }
  // The handle is already gone here, and the work may have ended too, so this depends on
  // notify_one keeping its signal for a waiter that comes later.
  co_await outcome->done.wait();
  co_return outcome->completed.load() ? "completed" : "aborted";
}

Napi::Value dropped_handle(const Napi::CallbackInfo& info) {
  return node::promise_call<std::string>(info.Env(), shared(info), run_with_dropped_handle(), string_result);
}

struct Nested {
  std::uint32_t limit;
};
struct Record {
  std::string name;
  std::optional<Nested> nested;
  std::optional<std::vector<std::string>> tags;
};

// The limit is required, but only once "nested" itself is present, as read_record reads that field
// as optional.
Nested read_nested(const Napi::Value& v) {
  node::FieldReader r(node::read_object(v), "ProbeNested");
  return {r.required("limit", node::read_u32)};
}

// The fields are read in this order and a failing reader ends the read, so with several bad fields
// the first one decides the error. The type name given to FieldReader identifies the record.
Record read_record(const Napi::Value& v) {
  node::FieldReader r(node::read_object(v), "ProbeRecord");
  Record out;
  out.name = r.required("name", node::read_string);
  out.nested = r.optional("nested", read_nested);
  out.tags = r.optional("tags", [](const Napi::Value& t) { return node::read_array(t, node::read_string); });
  return out;
}

// A record named "a" with limit 3 and tags x and y gives "a limit=3 #x #y"; absent parts add
// nothing. It takes the record by value because it runs after the JavaScript call has returned.
Awaitable<std::string> describe(Record record) {
  std::string out = record.name;
  if (record.nested) out += " limit=" + std::to_string(record.nested->limit);
  if (record.tags) {
    for (const auto& t : *record.tags) out += " #" + t;
  }
  co_return out;
}

Napi::Value read_record_async(const Napi::CallbackInfo& info) {
  // The record is read here on the JavaScript thread, before any work is spawned, so a bad record
  // throws from the call itself and no promise is returned. The catch rebuilds the failure as a
  // JavaScript error object, which keeps what a bare message would lose.
  try {
    Record record = read_record(info[0]);
    return node::promise_call<std::string>(info.Env(), shared(info),
                                           node::spawned(describe(std::move(record))), string_result);
  } catch (const node::JsException& e) {
    throw Napi::Error(info.Env(), node::make_js_error(info.Env(), e.failure()));
  }
}

Napi::Value string_or_record(const Napi::CallbackInfo& info) {
  return node::sync_call(info.Env(), [&] {
    auto v =
        node::read_string_or(info[0], "ProbeRecord", [](const Napi::Object& o) { return read_record(o); });
    // Index 0 is the string form and index 1 the record form: "x" gives "string x", and a record
    // named "x" gives "record x".
    std::string out = v.index() == 0 ? "string " + std::get<0>(v) : "record " + std::get<1>(v).name;
    return Napi::Value(Napi::String::New(info.Env(), out));
  });
}

Awaitable<int> forty_two() { co_return 42; }

// The work itself succeeds with 42, so the failure arises only while the result is being turned
// into a JavaScript value, when the spawned task is already over.
Napi::Value failing_conversion(const Napi::CallbackInfo& info) {
  return node::promise_call<int>(
      info.Env(), shared(info), node::spawned(forty_two()), [](Napi::Env env, int) -> Napi::Value {
        // A JavaScript exception raised during the conversion.
        env.Global().Get("JSON").As<Napi::Object>().Get("parse").As<Napi::Function>().Call(
            {Napi::String::New(env, "{")});
        return env.Undefined();
      });
}

// As in fail_with, the co_return makes this a coroutine, so the exception belongs to the awaited
// body and not to the call that creates it.
Awaitable<int> body_that_panics() {
  throw std::runtime_error("body broke");
  co_return 0;
}

Napi::Value body_panic(const Napi::CallbackInfo& info) {
  // No spawned(): the promise's own body fails.
  return node::promise_call<int>(info.Env(), shared(info), body_that_panics(),
                                 [](Napi::Env env, int v) { return Napi::Number::New(env, v); });
}

Napi::Value runtime_stats(const Napi::CallbackInfo& info) {
  auto s = node::shared_runtime_stats();
  auto out = Napi::Object::New(info.Env());
  // The counters go out as doubles, which are exact up to 2^53.
  out.Set("builds", Napi::Number::New(info.Env(), static_cast<double>(s.builds)));
  out.Set("releases", Napi::Number::New(info.Env(), static_cast<double>(s.releases)));
  out.Set("environments", Napi::Number::New(info.Env(), static_cast<double>(s.environments)));
  return out;
}

// Names the thread that runs the coroutine, which shows which runtime picked it up. The buffer
// starts zeroed, so if the lookup fails the result is an empty string and not stray bytes.
Awaitable<std::string> thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  co_return std::string(name);
}

Napi::Value fallback_thread_name(const Napi::CallbackInfo& info) {
  // This export bypasses export_guarded, so it has to turn C++ exceptions into JavaScript errors
  // itself. block_on also holds up the JavaScript thread until the coroutine has finished.
  try {
    // Outside any entered runtime: the fallback runtime runs it.
    return Napi::String::New(info.Env(), node::NapiRuntime::block_on(thread_name()));
  } catch (const std::exception& e) {
    throw Napi::Error::New(info.Env(), e.what());
  }
}

Awaitable<int> trivial() { co_return 1; }

// The smallest full trip through promise_call: a spawned task with no work of its own and a number
// as its result.
Napi::Value noop(const Napi::CallbackInfo& info) {
  return node::promise_call<int>(info.Env(), shared(info), node::spawned(trivial()),
                                 [](Napi::Env env, int v) { return Napi::Number::New(env, v); });
}

// A Worker's call held inside native code until the main thread, having
// asked for the Worker's end, lets it go on: it then makes a promise in an
// environment that can no longer run JavaScript.
struct Blocker {
  std::mutex mu;
  std::condition_variable cv;
  // mu guards these three fields. Neither flag is ever reset, so the handshake works once per
  // process: after a release, later calls to block_then_call pass straight through.
  bool entered = false;
  bool released = false;
  int passed = 0;
};
// One object for the process, so the Worker and the main thread meet at the same lock. It is never
// deleted, so a thread still blocked at exit keeps a valid mutex.
Blocker& blocker() {
  static auto* b = new Blocker();
  return *b;
}

Napi::Value block_then_call(const Napi::CallbackInfo& info) {
  auto& b = blocker();
  {
    std::unique_lock lock(b.mu);
    b.entered = true;
    b.cv.notify_all();
    // The predicate covers both wake-ups without cause and a release that came before this wait.
    b.cv.wait(lock, [&] { return b.released; });
    // Counted under the lock and before the promise is made, so the main thread can see that the
    // Worker got past the wait even if its promise never settles.
    ++b.passed;
  }
  // Called after the lock is dropped, so blocked_passed and release_blocked are not held up by the
  // promise call.
  return noop(info);
}

// Blocks the calling JavaScript thread until some thread is inside block_then_call; that thread
// must therefore be able to get there without further help from this one.
Napi::Value wait_blocked(const Napi::CallbackInfo& info) {
  auto& b = blocker();
  std::unique_lock lock(b.mu);
  b.cv.wait(lock, [&] { return b.entered; });
  return info.Env().Undefined();
}

Napi::Value release_blocked(const Napi::CallbackInfo& info) {
  auto& b = blocker();
  std::lock_guard lock(b.mu);
  // Changed under the lock, so a waiter cannot test the flag, miss the change and then sleep
  // through the notification.
  b.released = true;
  b.cv.notify_all();
  return info.Env().Undefined();
}

Napi::Value blocked_passed(const Napi::CallbackInfo& info) {
  auto& b = blocker();
  std::lock_guard lock(b.mu);
  return Napi::Number::New(info.Env(), b.passed);
}

// The peer of the benchmark: a bare promise settled from one worker thread
// through a thread-safe function per call.
class BareWorker {
 public:
  // Initialised once, even if two environments ask at the same time. Never destroyed, because its
  // detached thread uses the members for as long as the process runs.
  static BareWorker& get() {
    static BareWorker* w = new BareWorker();
    return *w;
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mu_);
      jobs_.push_back(std::move(job));
    }
    // Notifies after the lock is released, so the woken thread does not run straight into a mutex
    // that is still held.
    cv_.notify_one();
  }

 private:
  BareWorker() {
    // Started in the constructor's body, when the mutex, the condition variable and the queue
    // declared below are already initialised.
    std::thread([this] {
      for (;;) {
        std::function<void()> job;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return !jobs_.empty(); });
          job = std::move(jobs_.front());
          jobs_.pop_front();
        }
        // Runs outside the lock, so post does not wait for a job to finish. With one thread and a
        // queue, jobs run in the order posted. An exception leaving a job would terminate the
        // process.
        job();
      }
    }).detach();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
};

void bare_resolve(napi_env env, napi_value, void* context, void*) noexcept {
  // Without an env the environment is going away and the promise can no longer be settled.
  if (!env) return;
  napi_value one = nullptr;
  napi_create_int32(env, 1, &one);
  napi_resolve_deferred(env, static_cast<napi_deferred>(context), one);
}

Napi::Value bare_settle(const Napi::CallbackInfo& info) {
  napi_env env = info.Env();
  napi_deferred deferred = nullptr;
  napi_value promise = nullptr;
  napi_create_promise(env, &deferred, &promise);
  napi_value name = nullptr;
  napi_create_string_utf8(env, "bare", NAPI_AUTO_LENGTH, &name);
  napi_threadsafe_function tsfn = nullptr;
  // The deferred travels as the function's context, so the call itself carries no data. The
  // initial thread count of one stands for the worker thread that will run the posted job.
  napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, deferred, bare_resolve,
                                  &tsfn);
  BareWorker::get().post([tsfn] {
    napi_call_threadsafe_function(tsfn, nullptr, napi_tsfn_nonblocking);
    // Gives back the one thread count, so the function can end; the call queued just before is
    // still delivered first.
    napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  });
  return Napi::Value(env, promise);
}

Napi::Object init(Napi::Env env, Napi::Object exports) {
  // Has to come first: the exports find their runtime through the module environment. A Worker
  // that loads the module runs init again for its own env.
  node::init_module_environment(env);
  // Each call guarded as the product's methods are: no C++ exception leaves.
  auto fn = [&](const char* name, Napi::Function::Callback cb) {
    node::probe::export_guarded(env, exports, name, cb);
  };
  fn("panicWithLease", panic_with_lease);
  fn("leaseHeld", lease_is_held);
  fn("codeError", code_error);
  fn("hold", hold);
  fn("holdAtGate", hold_at_gate);
  fn("after", after);
  fn("droppedHandle", dropped_handle);
  fn("openGate", open_gate);
  fn("readRecord", read_record_async);
  fn("stringOrRecord", string_or_record);
  fn("failingConversion", failing_conversion);
  fn("bodyPanic", body_panic);
  fn("runtimeStats", runtime_stats);
  // Not entered into the shared runtime: the fallback one must serve it.
  exports.Set("fallbackThreadName", Napi::Function::New(env, fallback_thread_name, "fallbackThreadName"));
  fn("noop", noop);
  fn("bareSettle", bare_settle);
  fn("blockThenCall", block_then_call);
  fn("waitBlocked", wait_blocked);
  fn("releaseBlocked", release_blocked);
  fn("blockedPassed", blocked_passed);
  // These add their exports to the same object, so a name used twice would silently replace the
  // earlier function.
  node::probe::register_options_probe(env, exports);
  node::probe::register_providers_probe(env, exports);
  node::probe::register_results_probe(env, exports);
  node::probe::register_callbacks_probe(env, exports);
  return exports;
}

}  // namespace

NODE_API_MODULE(nyx_vure_probe, init)
