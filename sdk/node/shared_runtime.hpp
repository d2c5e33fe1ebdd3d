#pragma once

// The binding's shared runtime: one per process, built when the first host
// environment (the main thread or a Worker) loads the module and shut down
// when the last one ends, from that environment's clean-up hook. Each
// environment's sessions end before it lets go of the runtime.

#include <cstdint>
#include <functional>
#include <memory>

#include <node_api.h>

#include "async/runtime.hpp"
#include "sdk/node/environment_work.hpp"

namespace nyx::node {

// Counts `env` as a user of the shared runtime (building it when it is the
// first) and installs the clean-up hook that releases it. Returns the runtime,
// which stays valid for as long as `env` lives. `work` is ended when the
// environment ends, and at the latest when the process exits (process.exit
// on the main thread runs no clean-up hook).
async::Runtime* acquire_shared_runtime(napi_env env, std::shared_ptr<EnvironmentWork> work,
                                       std::function<void()> runs_cancelled = {});

struct SharedRuntimeStats {
  std::uint64_t builds = 0;        // runtimes built so far in this process
  std::uint64_t releases = 0;      // runtimes shut down so far
  std::uint64_t environments = 0;  // environments using the live one
};
SharedRuntimeStats shared_runtime_stats();

}  // namespace nyx::node
