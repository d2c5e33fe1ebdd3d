#include "sdk/node/environment_work.hpp"

#include <future>
#include <utility>

#include "async/task.hpp"
#include "async/task_set.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_facade.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_close.hpp"
#include "sdk/node/push_pruned.hpp"

namespace nyx::node {

namespace {

async::Awaitable<void> close_session(std::shared_ptr<agent_api::SessionCloseHandle> handle) {
  co_await handle->close();
}

async::Awaitable<void> close_agent(std::shared_ptr<agent_api::Agent> agent) { co_await agent->close_agent(); }

// The close cancels the session's run at once (its token is a child of the
// session's); the run's tools then kill and reap their children as they end,
// so the session turning idle is what says nothing of it is left running.
// A streamed run not idle within `settle` has its task aborted and gets
// `settle` again: twice `settle` fits the caller's bound.
async::Awaitable<void> end_session(std::shared_ptr<agent_api::AgentSession> session,
                                   async::Clock::Duration settle) {
  if (session->close_handle) async::spawn_detached(close_session(session->close_handle));
  auto& admission = session->run_admission;
  if (co_await admission->wait_until_idle(settle)) co_return;
  if (admission->abort_stream_worker()) co_await admission->wait_until_idle(settle);
}

async::Awaitable<void> end_everything(std::vector<std::shared_ptr<agent_api::AgentSession>> sessions,
                                      std::vector<std::shared_ptr<agent_api::Agent>> agents,
                                      async::Clock::Duration settle) {
  async::TaskSet<void> ending;
  // Sessions first: an agent's close then finds them closing and goes on to
  // its own MCP servers instead of closing its sessions one after another.
  for (auto& session : sessions) ending.spawn(end_session(std::move(session), settle));
  for (auto& agent : agents) ending.spawn(close_agent(std::move(agent)));
  co_await ending.join_all();
}

async::Awaitable<void> deliver(async::Awaitable<void> work, std::shared_ptr<std::promise<void>> done) {
  try {
    co_await std::move(work);
  } catch (...) {
    // Ending is best effort: whatever failed is past helping now.
  }
  done->set_value();
}

}  // namespace

void EnvironmentWork::add_agent(const std::shared_ptr<agent_api::Agent>& agent) {
  std::lock_guard lock(mu_);
  if (!ended_) push_pruned(agents_, agent);
}

void EnvironmentWork::add_session(const std::shared_ptr<agent_api::AgentSession>& session) {
  std::lock_guard lock(mu_);
  if (!ended_) push_pruned(sessions_, session);
}

void EnvironmentWork::end_all(async::Runtime& runtime,
                              const std::vector<std::shared_ptr<EnvironmentWork>>& records,
                              std::chrono::milliseconds limit, const std::function<void()>& cancelled) {
  std::vector<std::shared_ptr<agent_api::AgentSession>> sessions;
  std::vector<std::shared_ptr<agent_api::Agent>> agents;
  for (const auto& record : records) {
    std::lock_guard lock(record->mu_);
    if (record->ended_) continue;
    record->ended_ = true;
    for (auto& w : record->sessions_) {
      if (auto s = w.lock()) sessions.push_back(std::move(s));
    }
    for (auto& w : record->agents_) {
      if (auto a = w.lock()) agents.push_back(std::move(a));
    }
    record->sessions_.clear();
    record->agents_.clear();
  }
  // At once, from this thread: the closes below run on the runtime, later.
  for (const auto& session : sessions) session->cancel_token.cancel();
  if (cancelled) cancelled();
  if (sessions.empty() && agents.empty()) return;
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  try {
    runtime.spawn(deliver(end_everything(std::move(sessions), std::move(agents), limit / 2), done)).detach();
  } catch (const std::exception& e) {
    NYX_LOG(Warn, "nyx_code_node", "could not end the environment's sessions", {"error", e.what()});
    return;
  }
  if (ended.wait_for(limit) != std::future_status::ready) {
    NYX_LOG(Warn, "nyx_code_node", "sessions still ending at environment exit; left behind");
  }
}

}  // namespace nyx::node
