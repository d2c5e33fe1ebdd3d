#include "sdk/node/shared_runtime.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "async/clock.hpp"

#include "base/log.hpp"

namespace nyx::node {

namespace {

// How long in-flight tasks get to wind down when the last environment ends,
// and how long the ending environment waits for the threads on top of that.
// Work stuck in a blocking call is left behind rather than holding up exit.
constexpr std::chrono::milliseconds kShutdownGrace{2000};
constexpr std::chrono::milliseconds kJoinAllowance{1000};
// How long an ending environment waits for its sessions' runs to settle.
constexpr std::chrono::milliseconds kEndSessionsLimit{2000};

struct Shared {
  std::mutex mu;
  async::Runtime* runtime = nullptr;
  SharedRuntimeStats stats;
  std::vector<std::shared_ptr<EnvironmentWork>> live_work;  // of the environments using the runtime
};

// One per load of the module into an environment: the clean-up hook's argument.
struct EnvironmentHold {
  std::shared_ptr<EnvironmentWork> work;
  std::function<void()> runs_cancelled;  // once the environment's runs are cancelled
};

Shared& shared() {
  // Never destroyed: a Worker may end after the main thread's statics.
  static Shared* s = new Shared();
  return *s;
}

void shut_down_bounded(async::Runtime* runtime) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([runtime, done] {
    try {
      runtime->shutdown();
      delete runtime;
    } catch (const std::exception& e) {
      NYX_LOG(Error, "nyx_code_node", "shared runtime shutdown failed", {"error", e.what()});
    }
    done->set_value();
  }).detach();
  if (finished.wait_for(kShutdownGrace + kJoinAllowance) != std::future_status::ready) {
    NYX_LOG(Warn, "nyx_code_node", "shared runtime still winding down at environment exit; left behind");
  }
}

// Gives back one user's count; the last one shuts the runtime down.
void let_go_of_runtime() {
  async::Runtime* ending = nullptr;
  {
    auto& s = shared();
    std::lock_guard lock(s.mu);
    if (s.stats.environments == 0) return;
    if (--s.stats.environments == 0) {
      ending = s.runtime;
      s.runtime = nullptr;
      ++s.stats.releases;
    }
  }
  if (ending) shut_down_bounded(ending);
}

void release_shared_runtime(void* token) noexcept {
  try {
    std::unique_ptr<EnvironmentHold> hold(static_cast<EnvironmentHold*>(token));
    async::Runtime* runtime = nullptr;
    {
      auto& s = shared();
      std::lock_guard lock(s.mu);
      runtime = s.runtime;
    }
    // The runtime stays while this environment counts as a user of it.
    if (runtime) {
      EnvironmentWork::end_all(*runtime, {hold->work}, kEndSessionsLimit, hold->runs_cancelled);
    }
    {
      auto& s = shared();
      std::lock_guard lock(s.mu);
      std::erase(s.live_work, hold->work);
    }
    let_go_of_runtime();
  } catch (...) {
    // A clean-up hook must return to Node-API whatever happens.
  }
}

// Node unloads a module when the last environment that loaded it ends; the
// runtime's threads (and a shutdown left running) would then run unmapped
// code, and the next load would start the counts over. Keep it mapped.
void pin_module_in_memory() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&pin_module_in_memory), &info) == 0 || !info.dli_fname) return;
    if (!dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) {
      NYX_LOG(Warn, "nyx_code_node", "could not keep the module loaded", {"error", dlerror()});
    }
  });
}

// process.exit on the main thread ends the process without running the
// environments' clean-up hooks: their sessions are ended here instead.
void end_sessions_at_exit() noexcept {
  try {
    async::Runtime* runtime = nullptr;
    std::vector<std::shared_ptr<EnvironmentWork>> records;
    {
      auto& s = shared();
      std::lock_guard lock(s.mu);
      runtime = s.runtime;
      records = s.live_work;
      // Counted as a user while ending: an environment ending meanwhile
      // cannot shut the runtime down under the wait.
      if (runtime) ++s.stats.environments;
    }
    if (!runtime) return;
    EnvironmentWork::end_all(*runtime, records, kEndSessionsLimit);
    let_go_of_runtime();
  } catch (...) {
    // The process is exiting; nothing may stop it.
  }
}

void install_exit_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Handlers run before the statics built ahead of them are destroyed:
    // build the ones ending sessions touch first.
    (void)async::Clock::real();
    if (std::atexit(end_sessions_at_exit) != 0) {
      NYX_LOG(Warn, "nyx_code_node", "could not install the exit handler; sessions may outlive process.exit");
    }
  });
}

}  // namespace

async::Runtime* acquire_shared_runtime(napi_env env, std::shared_ptr<EnvironmentWork> work,
                                       std::function<void()> runs_cancelled) {
  pin_module_in_memory();
  install_exit_handler();
  async::Runtime* runtime = nullptr;
  {
    auto& s = shared();
    std::lock_guard lock(s.mu);
    if (!s.runtime) {
      s.runtime = new async::Runtime(async::Runtime::Options{.shutdown_grace = kShutdownGrace});
      ++s.stats.builds;
    }
    ++s.stats.environments;
    s.live_work.push_back(work);
    runtime = s.runtime;
  }
  // A token per load: Node-API refuses the same hook and argument twice in
  // one environment, and a module may be loaded again there.
  auto* token = new EnvironmentHold{std::move(work), std::move(runs_cancelled)};
  if (napi_add_env_cleanup_hook(env, release_shared_runtime, token) != napi_ok) {
    release_shared_runtime(token);
    throw std::runtime_error("Failed to install the environment clean-up hook");
  }
  return runtime;
}

SharedRuntimeStats shared_runtime_stats() {
  auto& s = shared();
  std::lock_guard lock(s.mu);
  return s.stats;
}

}  // namespace nyx::node
