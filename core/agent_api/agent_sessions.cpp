/*
 * Opens sessions in a fixed order: refuse a closed agent, settle the id, reserve it, resolve the
 * configuration, build, then finalize the reservation. The worker entry turns its spec into an
 * agent definition, the definition entry shapes the options with it, and both end in the plain
 * one, so the checks and the reservation live in one place.
 */
#include "core/agent_api/agent_sessions.hpp"

#include <utility>

#include "core/agent_api/agent_definition_options.hpp"
#include "core/agent_api/safe_canonicalize.hpp"
#include "core/agent_api/session_builder.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_config.hpp"
#include "core/agent_api/session_registry.hpp"
#include "core/error/code_error.hpp"

namespace nyx::agent_api {

void bail_if_agent_closed(const Agent& agent) {
  if (agent.is_closed()) throw_agent_closed();
}

SessionOptions prepare_session_options(const Agent& agent, SessionOptions options) {
  // An id given by the caller is kept untouched, and no generated id is used up for it.
  if (options.session_id) return options;
  const auto& env = options.host_env ? options.host_env : agent.base_config().host_env;
  options.session_id = env->next_id();
  return options;
}

// The result refers into the options, so it must be used before they are moved or destroyed.
const std::string& required_session_id(const SessionOptions& options) {
  if (!options.session_id) {
    throw error::CodeError::session_configuration("session_id",
                                                  "a session id must be assigned before construction");
  }
  return *options.session_id;
}

async::Awaitable<std::shared_ptr<AgentSession>> create_session_async(std::shared_ptr<Agent> agent,
                                                                     std::string workspace,
                                                                     std::optional<SessionOptions> options) {
  bail_if_agent_closed(*agent);
  SessionOptions prepared = prepare_session_options(*agent, options ? std::move(*options) : SessionOptions{});
  // Must come before the options are moved into resolve below, as the id is read from them. The
  // reservation lives in the coroutine's frame, so it is destroyed with it when a later step
  // throws or the coroutine is dropped while suspended.
  auto reservation = SessionReservation::reserve(agent->session_registry(), agent->closed_flag(),
                                                 required_session_id(prepared));
  auto canonical = safe_canonicalize(workspace);
  auto resolved = co_await ResolvedSessionConfig::resolve(std::move(prepared), agent, canonical);
  auto session = co_await build_agent_session(std::move(resolved), agent, workspace);

  // The callback captures the session and the reservation by reference; both stay in this frame
  // until the await is over.
  co_await finalize_or_close(session->close_handle,
                             [&] { std::move(reservation).finalize(session->close_handle); });
  co_return session;
}

async::Awaitable<std::shared_ptr<AgentSession>> session_for_agent_async(
    std::shared_ptr<Agent> agent, std::string workspace, subagent::AgentDefinition definition,
    std::optional<SessionOptions> options) {
  auto shaped = apply_agent_definition(options ? std::move(*options) : SessionOptions{}, definition);
  co_return co_await create_session_async(std::move(agent), std::move(workspace), std::move(shaped));
}

async::Awaitable<std::shared_ptr<AgentSession>> session_for_worker_async(
    std::shared_ptr<Agent> agent, std::string workspace, subagent::WorkerAgentSpec spec,
    std::optional<SessionOptions> options) {
  co_return co_await session_for_agent_async(std::move(agent), std::move(workspace),
                                             std::move(spec).into_agent_definition(), std::move(options));
}

}  // namespace nyx::agent_api
