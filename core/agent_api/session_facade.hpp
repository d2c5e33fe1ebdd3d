#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/agent/agent_result.hpp"
#include "core/agent_api/runtime.hpp"
#include "core/commands/command_registry.hpp"
#include "core/commands/slash_command.hpp"
#include "core/llm/attachment.hpp"
#include "core/llm/message.hpp"
#include "core/llm/tool.hpp"
#include "core/records/artifact_store.hpp"
#include "core/trace/trace_event.hpp"

namespace nyx::agent_api {

struct AgentSession;

// Runs the prompt on the session's history (or the caller's) and waits for
// the result. Throws CodeError SessionClosed or SessionBusy when the session
// is not admitted, and CodeError Internal (the failure's causes joined by
// ": ") when the run fails. A leading "/" is not a command here.
async::Awaitable<agent::AgentResult> send_with_attachments(std::shared_ptr<AgentSession> session,
                                                           std::string prompt,
                                                           std::vector<llm::Attachment> attachments,
                                                           std::optional<std::vector<llm::Message>> history);

// Starts the prompt as a streamed run. The session stays busy until the
// returned run handle completes (the run saved and tidied); the events end
// when the run's last event has been recorded and handed on.
async::Awaitable<StreamedRun> stream_with_attachments(std::shared_ptr<AgentSession> session,
                                                      std::string prompt,
                                                      std::vector<llm::Attachment> attachments,
                                                      std::optional<std::vector<llm::Message>> history);

// Writes the session's snapshot to its store. Throws CodeError SessionBusy
// while an operation is in flight; a closed idle session still saves.
async::Awaitable<void> save(std::shared_ptr<AgentSession> session);

// Cancels the run in flight, when there is one: its token, its record and
// the host's hook. True when there was a run token to cancel.
async::Awaitable<bool> cancel(std::shared_ptr<AgentSession> session);

// Registers a slash command; refused with CodeError SessionClosed once the
// session is closed.
void register_command(AgentSession& session, std::shared_ptr<const commands::SlashCommand> command);

// The session's tools as they are now, sorted by name.
std::vector<llm::ToolDefinition> tool_definitions(const AgentSession& session);
std::vector<std::string> tool_names(const AgentSession& session);
std::vector<trace::TraceEvent> trace_events(const AgentSession& session);
// From the artifact store of the session's tools (by URI).
std::optional<tools::ToolArtifact> get_artifact(const AgentSession& session, std::string_view id);

// The session's slash commands, held locked while the value lives: never
// keep it across a wait for another operation of the same session.
class LockedCommandRegistry {
 public:
  LockedCommandRegistry(std::mutex& mu, commands::CommandRegistry& registry)
      : lock_(mu), registry_(registry) {}
  commands::CommandRegistry& operator*() const { return registry_; }
  commands::CommandRegistry* operator->() const { return &registry_; }

 private:
  std::unique_lock<std::mutex> lock_;
  commands::CommandRegistry& registry_;
};
LockedCommandRegistry command_registry(AgentSession& session);

}  // namespace nyx::agent_api
