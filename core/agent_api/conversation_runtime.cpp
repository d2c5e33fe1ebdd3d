/*
 * Carries out a host's request on a session: a blocking send, a streamed run, or the resumption of
 * a run from its stored checkpoint. Each takes a lease from admit before any other work. The
 * blocking paths hold it in the coroutine frame until they leave, while the streamed path hands it
 * to guard_stream_handle. send and stream offer a slash command to command_runtime first, and go
 * on to a normal run under the same lease when no answer comes back.
 */
#include "core/agent_api/conversation_runtime.hpp"

#include <fmt/format.h>

#include <exception>
#include <utility>

#include "async/runtime.hpp"
#include "core/agent_api/agent_session.hpp"
#include "core/agent_api/command_runtime.hpp"
#include "core/agent_api/run_admission.hpp"
#include "core/agent_api/session_persistence.hpp"
#include "core/commands/command_registry.hpp"
#include "core/error/code_error.hpp"
#include "core/records/loop_checkpoint.hpp"
#include "core/store/session_store.hpp"

namespace nyx::agent_api::conversation_runtime {

async::Awaitable<agent::AgentResult> send(std::shared_ptr<AgentSession> session, std::string prompt,
                                          std::optional<std::vector<llm::Message>> history) {
  auto lease = admit(*session);
  if (commands::CommandRegistry::is_command(prompt)) {
    // Prompt and history are passed as copies, because the run below still needs them if the
    // command goes unanswered.
    auto answer = co_await command_runtime::answer_command(session, prompt, history);
    if (answer) co_return std::move(*answer);
  }
  // Placed after the command branch, so an answered command does not get this far.
  warn_deferred_init(*session);
  auto input = ConversationInput::from_history(*session, std::move(history));
  auto context = co_await BlockingRunContext::start(session, prompt, std::move(input.persistence));
  auto outcome = co_await BlockingRunContext::execute_with_prompt(
      std::move(context), std::move(input.messages), std::move(prompt));
  co_return std::move(outcome).take_for_host();
}

async::Awaitable<StreamedRun> stream(std::shared_ptr<AgentSession> session, std::string prompt,
                                     std::optional<std::vector<llm::Message>> history) {
  auto lease = admit(*session);
  std::optional<command_runtime::CommandStream> answer;
  if (commands::CommandRegistry::is_command(prompt))
    answer = co_await command_runtime::stream_command(session, prompt);
  if (answer) {
    // This coroutine returns while the task may still be sending. A lease left in the frame would
    // end with it, so it moves into the guarded handle.
    auto guarded = guard_stream_handle(session->run_admission, std::move(answer->task), std::move(lease));
    co_return StreamedRun{std::move(answer->events), std::move(guarded)};
  }
  auto input = ConversationInput::from_history(*session, std::move(history));
  auto context = co_await StreamRunContext::start(session, prompt, std::move(input.persistence));
  auto streamed =
      StreamRunContext::spawn_with_prompt(std::move(context), std::move(input.messages), std::move(prompt));
  // The run's own handle is wrapped and put back, so the host joins the guarded one. The lease is
  // still here to move, because the command branch has already returned.
  streamed.run = guard_stream_handle(session->run_admission, std::move(streamed.run), std::move(lease));
  co_return std::move(streamed);
}

async::Awaitable<agent::AgentResult> resume_run(std::shared_ptr<AgentSession> session, std::string run_id) {
  auto lease = admit(*session);
  if (!session->session_store) {
    throw error::CodeError::session("resume_run requires a session_store on this session");
  }
  std::optional<persistence::LoopCheckpoint> checkpoint;
  // The handlers just note the text; the throw after them turns both kinds of exception into one
  // session error that names the run.
  std::optional<std::string> failure;
  try {
    checkpoint = co_await session->session_store->load_loop_checkpoint(run_id);
  } catch (const error::CodeError& e) {
    failure = e.message();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure)
    throw error::CodeError::session(fmt::format("load_loop_checkpoint('{}') failed: {}", run_id, *failure));
  if (!checkpoint)
    throw error::CodeError::session(fmt::format("no loop checkpoint found for run '{}'", run_id));
  // Checked before the checkpoint's contents are used, so one refused for this run id or session
  // starts nothing.
  if (auto refused = checkpoint->ownership_error(run_id, session->session_id)) {
    throw error::CodeError::session(fmt::format("refusing to resume checkpoint '{}': {}", run_id, *refused));
  }

  // Carries the counters over, so the resumed run continues from the checkpoint's turn and totals
  // and not from zero.
  agent::ExecutionSeed seed;
  seed.turn = checkpoint->turn;
  seed.total_usage = checkpoint->total_usage;
  seed.tool_calls_count = checkpoint->tool_calls_count;
  seed.verification_reports = std::move(checkpoint->verification_reports);
  seed.convergence = std::move(checkpoint->convergence);
  // Run "r1" at turn 3 gives "<resume run=r1 turn=3>". This text goes to start; the conversation
  // itself comes from the checkpoint's messages.
  auto prompt = fmt::format("<resume run={} turn={}>", run_id, checkpoint->turn);
  auto persistence = persistence_context(*session);
  // persistence is passed without a move, because it is needed again to clear the checkpoint after
  // the run.
  auto context = co_await BlockingRunContext::start(session, std::move(prompt), persistence);
  auto outcome = co_await BlockingRunContext::execute_from_messages_seeded(
      std::move(context), std::move(checkpoint->messages), std::move(seed));
  // Ended with the resumed run, as a run's own checkpoint ends with it:
  // resuming it again would redo work that may have had its effects.
  co_await persistence.clear_loop_checkpoint(run_id);
  co_return std::move(outcome).take_for_host();
}

}  // namespace nyx::agent_api::conversation_runtime
