/*
 * Runs the agent loop on a ready list of messages and logs its start and its end. The invocation
 * binds the loop to the run, the latest user text becomes the prompt, and the inner loop does the
 * work. Failures are logged, held until the bound loop is gone, and then rethrown unchanged.
 */
#include "core/agent/execution_entry.hpp"

#include <exception>
#include <string>
#include <utility>

#include "base/log.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/invocation_context.hpp"

namespace nyx::agent {
namespace {
constexpr std::string_view kExecutionEntryLogTarget = "nyx_code_core::agent::execution_entry";

std::string last_user_text(const std::vector<llm::Message>& messages) {
  // Searched from the back, so the newest user message wins even when assistant or tool messages
  // follow it.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role == "user") return it->text();
  }
  return {};
}
}  // namespace

async::Awaitable<AgentResult> execute_from_messages_with_invocation_seeded(
    AgentLoop loop, std::vector<llm::Message> messages, InvocationContext invocation,
    std::optional<ExecutionSeed> seed) {
  // Held in an optional so that it can be destroyed before the function ends.
  std::optional<AgentLoop> bound = invocation.bind_agent_loop(loop);
  std::optional<std::string> session_id;
  // An empty id means no session: the loop gets an absent value and the log says "none".
  if (!invocation.session_id.empty()) session_id = invocation.session_id;
  NYX_LOG(Info, kExecutionEntryLogTarget, "nyx.agent.execute_from_messages started",
          {"nyx.run.id", invocation.invocation_id}, {"nyx.session.id", session_id.value_or("none")},
          {"nyx.agent.max_turns", static_cast<std::uint64_t>(bound->config.max_tool_rounds)});
  // Must be read before `messages` is moved into the loop.
  std::string prompt = last_user_text(messages);
  std::optional<AgentResult> result;
  std::exception_ptr failure;
  try {
    result = co_await bound->execute_loop_inner(std::move(messages), std::string(), std::move(prompt),
                                                session_id, invocation.event_tx, invocation.cancel_token,
                                                std::nullopt, true, std::move(seed));
  } catch (const std::exception& e) {
    NYX_LOG(Warn, kExecutionEntryLogTarget, "nyx.agent.execute_from_messages failed",
            {"error", std::string(e.what())});
    // Kept so that the bound loop can be released first; the caller still gets the original
    // exception.
    failure = std::current_exception();
  }
  // Reached on success and after a caught failure, ahead of the rethrow and the completion log.
  bound.reset();
  if (failure) std::rethrow_exception(failure);
  NYX_LOG(Info, kExecutionEntryLogTarget, "nyx.agent.execute_from_messages completed",
          {"nyx.agent.tool_calls_count", static_cast<std::uint64_t>(result->tool_calls_count)},
          {"nyx.llm.total_tokens", result->usage.total_tokens});
  co_return std::move(*result);
}

}  // namespace nyx::agent
