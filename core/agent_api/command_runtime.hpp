#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/mpsc.hpp"
#include "async/task.hpp"
#include "core/agent/agent_result.hpp"
#include "core/commands/slash_command.hpp"
#include "core/events/agent_event.hpp"
#include "core/llm/message.hpp"
#include "core/verification/summary.hpp"

namespace nyx::agent_api {

struct AgentSession;

namespace command_runtime {

// The host's event channel of a streamed command answer holds this many.
inline constexpr std::size_t kCommandStreamCapacity = 256;

// A streamed command answer: the host's receiver and the task that fills it.
struct CommandStream {
  async::mpsc::Receiver<events::AgentEvent> events;
  async::JoinHandle<void> task;
};

// What a command sees of its session. Token and cost totals are 0: a
// command answers between runs and keeps no account of them.
commands::CommandContext build_command_context(const AgentSession& session);
// Through the security provider of the session's loop settings, when it has one.
std::string sanitize_text(const AgentSession& session, std::string_view text);
// The caller's history when given, else a copy of the session's.
std::vector<llm::Message> command_messages(const AgentSession& session,
                                           const std::optional<std::vector<llm::Message>>& history);
verification::VerificationSummary empty_verification_summary();

// Spawns, on the calling thread's runtime, the task that sends the sanitised
// text as one text delta and one end event and then ends the stream. Events
// whose receiver is gone are dropped; the task still ends.
CommandStream dispatch_streaming(const AgentSession& session, std::string_view output_text);

// The command branches of the host's send and stream requests, for a
// session the caller has already admitted, on a runtime worker. Nothing when
// the prompt is not a command answered by the registry: the caller goes on
// with a normal run under the same admission. An answer starts no run and
// leaves the history as it is; the caller releases its admission once the
// answer is returned (a blocking one) or once the stream task has ended (a
// streamed one).
async::Awaitable<std::optional<agent::AgentResult>> answer_command(
    std::shared_ptr<AgentSession> session, std::string prompt,
    std::optional<std::vector<llm::Message>> history);
async::Awaitable<std::optional<CommandStream>> stream_command(std::shared_ptr<AgentSession> session,
                                                              std::string prompt);

}  // namespace command_runtime
}  // namespace nyx::agent_api
