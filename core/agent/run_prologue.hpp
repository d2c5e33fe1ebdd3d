#pragma once

#include <optional>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_seed.hpp"
#include "core/agent/execution_state.hpp"
#include "core/agent/queue_forwarder.hpp"
#include "core/events/run_event_send.hpp"
#include "core/llm/message.hpp"
#include "core/prompts/agent_style.hpp"

namespace nyx::agent {

// What a run hands to its prologue.
struct PrologueRequest {
  std::vector<llm::Message> history;
  // Appended as the user message when not empty (a run from a prepared
  // conversation passes none).
  std::string message_text;
  // What hooks, intent detection, context and memory work on.
  std::string prompt;
  std::optional<std::string> session_id;
  std::optional<events::AgentEventSender> event_tx;
  std::optional<prompts::AgentStyle> style;  // requested by the caller
  async::CancellationToken cancel_token;
  std::optional<ExecutionSeed> seed;
};

// What the prologue leaves for the turns of the run.
struct RunPrologue {
  ExecutionLoopState state;
  prompts::AgentStyle style = prompts::AgentStyle::GeneralPurpose;
  std::string base_system_prompt;
  // The prompt, or the pre_prompt hook's replacement of it.
  std::string effective_prompt;
  // Fixed for every turn of the run.
  std::string system_prompt;
  // Lives until the run ends.
  QueueEventForwarder queue_forwarder;
};

// The work done once per run before the first model turn, in this order:
// seed the state; settle the style and its base prompt; agent_mode_changed
// and agent_start; start the queue event forwarder; the pre_prompt hook
// (only continue with a string under "prompt" changes the prompt); taint;
// with context providers: context_resolving, the intent_detection hook or
// local detection, the pre_context_perception hook (a block skips the
// providers) and the provider queries; memory recall (5) with
// memory_recalled per memory and memories_searched; assembly with the
// project hint; context_resolved; the run's system prompt; the trajectory
// start; the user message. Nothing here fails the run. Every wait (hooks,
// providers, recall, event sends) also ends when the run's token is
// cancelled, leaving that step's contribution out, so the first turn sees
// the cancellation at once.
async::Awaitable<RunPrologue> run_prologue(AgentLoop loop, PrologueRequest request);

}  // namespace nyx::agent
