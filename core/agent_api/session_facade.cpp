/*
 * Carries a host's calls on a live session to the parts that do the work. A prompt with
 * attachments is admitted, turned into messages and a persistence object, given a run context,
 * then either awaited to its result or spawned as a stream, with the admission lease held along
 * that path. Saving takes a lease from the same admission state; cancelling takes none, so it can
 * reach a run that holds one.
 */
#include "core/agent_api/session_facade.hpp"

#include <exception>
#include <utility>

#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/run_admission.hpp"
#include "core/agent_api/run_control.hpp"
#include "core/agent_api/runtime.hpp"
#include "core/agent_api/session_close.hpp"
#include "core/agent_api/session_commands.hpp"
#include "core/agent_api/session_persistence.hpp"
#include "core/error/code_error.hpp"
#include "core/tools/tool_executor.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::agent_api {

async::Awaitable<agent::AgentResult> send_with_attachments(std::shared_ptr<AgentSession> session,
                                                           std::string prompt,
                                                           std::vector<llm::Attachment> attachments,
                                                           std::optional<std::vector<llm::Message>> history) {
  auto lease = admit(*session);
  // Built while prompt is still whole, because the next statement moves it into the run context.
  // Persistence and messages are then moved out separately, one to start the run and one to
  // execute it.
  auto input = ConversationInput::with_attachments(*session, std::move(history), prompt, attachments);
  auto context = co_await BlockingRunContext::start(session, std::move(prompt), std::move(input.persistence));
  auto outcome =
      co_await BlockingRunContext::execute_from_messages(std::move(context), std::move(input.messages));
  co_return std::move(outcome).take_for_host();
}

async::Awaitable<StreamedRun> stream_with_attachments(std::shared_ptr<AgentSession> session,
                                                      std::string prompt,
                                                      std::vector<llm::Attachment> attachments,
                                                      std::optional<std::vector<llm::Message>> history) {
  auto lease = admit(*session);
  auto input = ConversationInput::with_attachments(*session, std::move(history), prompt, attachments);
  auto context = co_await StreamRunContext::start(session, std::move(prompt), std::move(input.persistence));
  auto streamed = StreamRunContext::spawn_from_messages(std::move(context), std::move(input.messages));
  // The lease moves into the guarded run handle. Left as a local it would end with this coroutine,
  // and the session would admit another run while this one still streams.
  streamed.run = guard_stream_handle(session->run_admission, std::move(streamed.run), std::move(lease));
  co_return std::move(streamed);
}

async::Awaitable<void> save(std::shared_ptr<AgentSession> session) {
  // Goes to the admission state directly instead of through admit, so a closed but idle session
  // can still save.
  auto lease = RunAdmission::try_acquire(session->run_admission, session->session_id);
  co_await persistence_context(*session).save();
}

async::Awaitable<bool> cancel(std::shared_ptr<AgentSession> session) {
  co_return co_await RunControlState::from_session(*session).cancel();
}

void register_command(AgentSession& session, std::shared_ptr<const commands::SlashCommand> command) {
  session_commands::register_command(session, std::move(command));
}

std::vector<llm::ToolDefinition> tool_definitions(const AgentSession& session) {
  return session.tool_executor->definitions();
}

std::vector<std::string> tool_names(const AgentSession& session) {
  std::vector<std::string> names;
  // Names keep the order of tool_definitions, so both lists line up index by index.
  for (const auto& d : tool_definitions(session)) names.push_back(d.name);
  return names;
}

std::vector<trace::TraceEvent> trace_events(const AgentSession& session) {
  return session.trace_sink.events();
}

std::optional<tools::ToolArtifact> get_artifact(const AgentSession& session, std::string_view id) {
  return session.tool_executor->registry()->artifact_store().get(id);
}

LockedCommandRegistry command_registry(AgentSession& session) {
  return LockedCommandRegistry(session.command_mu_, session.command_registry_);
}

}  // namespace nyx::agent_api
