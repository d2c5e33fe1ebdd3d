#pragma once

// What one host environment (the main thread, a Worker) was handed: its
// agents and sessions. Nothing a session started may outlive the
// environment, so its end closes them all at once (every run cancelled, the
// tools' process groups killed, the MCP servers stopped) and waits, for a
// bounded time, until the runs have settled and their children are reaped.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "async/runtime.hpp"

namespace nyx::agent_api {
class Agent;
struct AgentSession;
}  // namespace nyx::agent_api

namespace nyx::node {

class EnvironmentWork {
 public:
  // From the environment's JavaScript thread; a closed record ignores them.
  void add_agent(const std::shared_ptr<agent_api::Agent>& agent);
  void add_session(const std::shared_ptr<agent_api::AgentSession>& session);

  // Ends every record's agents and sessions together on `runtime` and waits
  // up to `limit` for them. Each record ends once; later calls skip it. The
  // sessions' runs are cancelled before `cancelled` is called and before the
  // wait: what `cancelled` does (closing the environment's callbacks) cannot
  // let a run go on. Never calls into JavaScript, never from a thread of
  // `runtime`.
  static void end_all(async::Runtime& runtime, const std::vector<std::shared_ptr<EnvironmentWork>>& records,
                      std::chrono::milliseconds limit, const std::function<void()>& cancelled = {});

 private:
  std::mutex mu_;
  bool ended_ = false;
  std::vector<std::weak_ptr<agent_api::Agent>> agents_;
  std::vector<std::weak_ptr<agent_api::AgentSession>> sessions_;
};

}  // namespace nyx::node
