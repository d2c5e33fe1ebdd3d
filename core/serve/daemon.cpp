/*
 * Serves an agent directory by giving each enabled schedule a session of its own and sending the
 * schedule's prompt there whenever it is due. serve_agent_dir builds the sessions, parses the
 * schedules, hands the sessions to a sink and runs the scheduler, which calls back into
 * SessionScheduleSink::fire. It keeps its own list of the sessions so that it can close them after
 * a failure or once the scheduler has returned. Failures are carried out of their catch blocks as
 * exception pointers, because a coroutine can't use co_await inside a handler.
 */
#include "core/serve/daemon.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/own_cancellation.hpp"
#include "async/select.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/agent_api/agent_sessions.hpp"
#include "core/agent_api/conversation_runtime.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_resumption.hpp"
#include "core/error/code_error.hpp"
#include "core/serve/tools.hpp"
#include "core/store/session_store.hpp"

namespace nyx::serve {
namespace {

constexpr std::string_view kDaemonTarget = "nyx_code_core::serve::daemon";

using SessionHandle = std::shared_ptr<agent_api::AgentSession>;

// The null check covers a failure that offers no std::exception to take a text from.
std::string error_display(const std::exception_ptr& failure) {
  const std::exception* e = exception_object(failure);
  return e ? e->what() : "unknown error";
}

// Takes the handle by value, so the coroutine itself keeps the session alive until its close has
// ended, even when the task was detached and the caller is gone.
async::Awaitable<void> close_session_now(SessionHandle session) { co_await session->close_handle->close(); }

// Closes on a task of its own when the caller itself is being cancelled:
// its own awaits would end at once, and the session's servers must still go.
async::Awaitable<void> close_all(std::vector<SessionHandle> sessions, bool cancelled) {
  // Normally each close ends before the next begins. In the cancelled case every close is started
  // and this returns without waiting for them.
  for (auto& session : sessions) {
    auto closing = async::spawn(close_session_now(std::move(session)));
    if (cancelled) {
      closing.detach();
    } else {
      co_await closing.join();
    }
  }
}

}  // namespace

async::Awaitable<SessionHandle> build_session(std::shared_ptr<agent_api::Agent> agent,
                                              std::shared_ptr<const config::AgentDir> dir,
                                              std::string session_id, std::string workspace,
                                              agent_api::SessionOptions options) {
  if (!options.prompt_slots) options.prompt_slots = dir->prompt_slots;
  options.skill_dirs.insert(options.skill_dirs.end(), dir->config.skill_dirs.begin(),
                            dir->config.skill_dirs.end());
  // Replaces any id the options came with: all schedules share the same base options, yet each
  // needs its own session.
  options.session_id = session_id;

  // Stays false without a store, which leads to a new session below.
  bool stored = false;
  if (auto store = options.session_store) {
    std::exception_ptr failure;
    try {
      stored = co_await store->exists(session_id);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // Comes before the wrapping, so a store question cut short by cancellation ends as a
      // cancellation and not as an internal error.
      co_await async::throw_if_cancelled();
      try {
        // Thrown again only to get at the exception object for the wrapping. Something not derived
        // from std::exception passes through unchanged.
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        throw error::CodeError::internal(e);
      }
    }
  }

  // `workspace` is used only for a new session; a resumed one is opened by its id and the options
  // alone.
  SessionHandle session =
      stored ? co_await agent_api::resume_session_async(agent, session_id, std::move(options))
             : co_await agent_api::create_session_async(agent, std::move(workspace), std::move(options));

  std::exception_ptr failure;
  try {
    co_await install_agent_dir_tools(session, dir->tools);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await close_all({std::move(session)}, async::is_operation_aborted(failure));
    std::rethrow_exception(failure);
  }
  co_return session;
}

async::Awaitable<void> SessionScheduleSink::fire(config::ScheduleSpec spec) {
  // The sessions are keyed by the plain schedule name, without the "schedule:" prefix of their
  // ids.
  auto it = sessions_.find(spec.name);
  if (it == sessions_.end()) {
    log::emit(log::Level::Warn, kDaemonTarget, "no session for schedule; skipping fire",
              {{"schedule", spec.name}});
    co_return;
  }
  std::exception_ptr failure;
  try {
    co_await agent_api::conversation_runtime::send(it->second, spec.prompt, std::nullopt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    log::emit(log::Level::Info, kDaemonTarget, "scheduled turn completed", {{"schedule", spec.name}});
    co_return;
  }
  // A cancelled turn leaves here as a cancellation and isn't logged as failed. Any other failure
  // ends with the warning, so the schedule can fire again.
  co_await async::throw_if_cancelled();
  log::emit(log::Level::Warn, kDaemonTarget, "scheduled turn failed",
            {{"schedule", spec.name}, {"error", error_display(failure)}});
}

async::Awaitable<void> serve_agent_dir(std::shared_ptr<agent_api::Agent> agent,
                                       std::shared_ptr<const config::AgentDir> dir, std::string workspace,
                                       async::CancellationToken cancel,
                                       std::optional<agent_api::SessionOptions> options,
                                       ScheduleClocks clocks) {
  const agent_api::SessionOptions base = options ? std::move(*options) : agent_api::SessionOptions{};
  std::map<std::string, SessionHandle> by_name;
  // Holds the same sessions as by_name, but stays in this function when the map moves into the
  // sink, so there is still something to close at the end.
  std::vector<SessionHandle> built;
  std::vector<ScheduledJob> jobs;
  std::exception_ptr failure;
  try {
    for (const auto& schedule : dir->schedules) {
      if (!schedule.enabled) continue;
      auto session =
          co_await build_session(agent, dir, fmt::format("schedule:{}", schedule.name), workspace, base);
      built.push_back(session);
      by_name[schedule.name] = std::move(session);
    }
    // Only once every session stands: an invalid expression is reported
    // after all sessions were built and their servers connected.
    jobs = parse_schedules(dir->schedules);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Drops the map's references first, so that `built` hands over the last ones this function
    // holds.
    by_name.clear();
    co_await close_all(std::move(built), async::is_operation_aborted(failure));
    std::rethrow_exception(failure);
  }

  auto sink = std::make_shared<SessionScheduleSink>(std::move(by_name));
  co_await Scheduler::run(Scheduler{std::move(jobs), std::move(sink), std::move(cancel), std::move(clocks)});
  // Runs only after the scheduler has returned, so no job can still be sending into a session
  // while it closes.
  co_await close_all(std::move(built), false);
}

async::Awaitable<void> run_serve_daemon(std::shared_ptr<agent_api::Agent> agent,
                                        std::shared_ptr<const config::AgentDir> dir, std::string workspace,
                                        async::CancellationToken cancel,
                                        std::optional<agent_api::SessionOptions> options) {
  std::exception_ptr failure;
  try {
    co_await serve_agent_dir(std::move(agent), std::move(dir), std::move(workspace), std::move(cancel),
                             std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A cancelled daemon ends without writing the error line.
  co_await async::throw_if_cancelled();
  const std::string line =
      fmt::format("nyx-code: serve_agent_dir daemon exited with error: {}\n", error_display(failure));
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace nyx::serve
