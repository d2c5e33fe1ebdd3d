#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/agent_api/agent_facade.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/session_options.hpp"
#include "core/config/agent_dir.hpp"
#include "core/serve/schedule.hpp"

namespace nyx::serve {

// The live session of one schedule: the base options adapted to the
// directory (its prompt slots unless the options carry some, its skill
// directories appended, the given id), resumed when the options' store holds
// the id, else created on `workspace`, then the directory's tools installed.
// A session whose tools fail to install is closed before the error goes on:
// its MCP servers may already run. Throws CodeError (Internal for a failed
// store question).
async::Awaitable<std::shared_ptr<agent_api::AgentSession>> build_session(
    std::shared_ptr<agent_api::Agent> agent, std::shared_ptr<const config::AgentDir> dir,
    std::string session_id, std::string workspace, agent_api::SessionOptions base_options);

// Fires a schedule's prompt into its own session as one blocking request,
// the same road as a host's send; logs the outcome, never throws it.
class SessionScheduleSink final : public ScheduleSink {
 public:
  explicit SessionScheduleSink(std::map<std::string, std::shared_ptr<agent_api::AgentSession>> sessions)
      : sessions_(std::move(sessions)) {}

  async::Awaitable<void> fire(config::ScheduleSpec spec) override;

 private:
  const std::map<std::string, std::shared_ptr<agent_api::AgentSession>> sessions_;
};

// Serves the directory until every schedule task has ended (the token
// cancelled, or no fire time left): one session "schedule:{name}" per
// enabled schedule, built in list order, then the schedules parsed, then
// the jobs run. A turn in flight is never interrupted; once every job has
// ended the sessions are closed, so nothing they started outlives the
// daemon. Throws the first CodeError of building or parsing.
async::Awaitable<void> serve_agent_dir(std::shared_ptr<agent_api::Agent> agent,
                                       std::shared_ptr<const config::AgentDir> dir, std::string workspace,
                                       async::CancellationToken cancel,
                                       std::optional<agent_api::SessionOptions> options,
                                       ScheduleClocks clocks = ScheduleClocks::system());

// The detached daemon task: serve_agent_dir, with a failure written as its
// one line on standard error: "nyx-code: serve_agent_dir daemon exited with
// error: {}\n".
async::Awaitable<void> run_serve_daemon(std::shared_ptr<agent_api::Agent> agent,
                                        std::shared_ptr<const config::AgentDir> dir, std::string workspace,
                                        async::CancellationToken cancel,
                                        std::optional<agent_api::SessionOptions> options);

}  // namespace nyx::serve
