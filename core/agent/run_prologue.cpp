/*
 * Prepares one agent run up to its first model turn: run_prologue puts the loop, session, event
 * channel and token into one shared scope, then awaits its steps in turn. The pre_prompt hook
 * yields the effective prompt, which then drives intent detection, the provider queries and the
 * memory recall; their results are assembled into the run's system prompt. A hook or recall that
 * is cancelled or gives nothing usable comes back as an empty value or the unchanged prompt, and
 * the next step carries on with that.
 */
#include "core/agent/run_prologue.hpp"

#include <exception>
#include <memory>

#include "async/until_cancelled.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/time/timestamp.hpp"
#include "core/agent/context_perception.hpp"
#include "core/agent/intent_detection_result.hpp"
#include "core/agent/turn_context.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/memory/agent_memory.hpp"
#include "core/memory/memory_context.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::agent {

namespace {

constexpr std::size_t kRecalledMemoryLimit = 5;

// What every step of one prologue reads, shared by the steps' frames so that
// no step copies the loop or the history.
struct PrologueScope {
  AgentLoop loop;
  std::optional<std::string> session_id;
  std::optional<events::AgentEventSender> event_tx;
  async::CancellationToken cancel;

  std::string session_text() const { return session_id.value_or(""); }
};
using PrologueHandle = std::shared_ptr<const PrologueScope>;

std::filesystem::path loop_workspace(const AgentLoop& loop) {
  return loop.tool_context ? loop.tool_context->workspace : std::filesystem::path();
}

// Reads the host's clock, not the system's, so a test can fix the time. The loop must come with a
// host_env, which is dereferenced here.
time::Timestamp host_now(const AgentLoop& loop) {
  return time::Timestamp::from_millis(static_cast<std::int64_t>(loop.config.host_env->now_ms()));
}

// Taking both pointers by value keeps the engine and the event alive in this coroutine's frame for
// as long as the hook runs.
async::Awaitable<hooks::HookResult> fire_on(std::shared_ptr<hooks::HookExecutor> engine,
                                            std::shared_ptr<const hooks::HookEvent> event) {
  co_return co_await engine->fire(std::move(event));
}

// The hook's outcome; nothing without an engine or once the run is cancelled.
async::Awaitable<std::optional<hooks::HookResult>> fire_hook(std::shared_ptr<hooks::HookExecutor> engine,
                                                             hooks::HookEvent event,
                                                             async::CancellationToken cancel) {
  if (!engine) co_return std::nullopt;
  auto fired = fire_on(std::move(engine), std::make_shared<const hooks::HookEvent>(std::move(event)));
  co_return co_await async::until_cancelled(std::move(cancel), std::move(fired));
}

// Null unless the outcome is a continue that carries data. The pointer points into the outcome, so
// the caller has to keep the outcome alive while it reads the data.
const json::Value* continue_data(const std::optional<hooks::HookResult>& outcome) {
  if (!outcome) return nullptr;
  const auto* go_on = std::get_if<hooks::HookResult::Continue>(&outcome->value);
  return go_on && go_on->modified ? &*go_on->modified : nullptr;
}

// A cancelled or absent hook has no outcome and so does not count as a block.
bool is_block(const std::optional<hooks::HookResult>& outcome) {
  return outcome && std::holds_alternative<hooks::HookResult::Block>(outcome->value);
}

async::Awaitable<std::string> fire_pre_prompt(PrologueHandle scope, std::string prompt,
                                              std::string base_prompt, std::size_t message_count) {
  hooks::HookEvent event{
      hooks::PrePromptEvent{scope->session_text(), prompt, std::move(base_prompt), message_count}};
  auto firing = fire_hook(scope->loop.config.hook_engine, std::move(event), scope->cancel);
  const auto outcome = co_await std::move(firing);
  // Data of {"prompt": "explain the lexer"} replaces the prompt; {"prompt": 5}, an array or no
  // data leaves it as it was. An empty string is a string too and would be taken.
  if (const json::Value* data = continue_data(outcome); data && data->is_object()) {
    auto it = data->find("prompt");
    if (it != data->end() && it->is_string()) co_return it->get<std::string>();
  }
  co_return prompt;
}

// Nothing from here sends the caller to local detection, whether the engine is absent, the hook
// blocked, the run was cancelled or the data was unreadable.
async::Awaitable<std::optional<IntentDetectionResult>> fire_intent_detection(PrologueHandle scope,
                                                                             std::string prompt,
                                                                             std::string workspace) {
  if (!scope->loop.config.hook_engine) co_return std::nullopt;
  auto language_hint = detect_language_hint(prompt);
  hooks::HookEvent event{hooks::IntentDetectionEvent{scope->session_text(), std::move(prompt),
                                                     std::move(workspace), language_hint}};
  auto firing = fire_hook(scope->loop.config.hook_engine, std::move(event), scope->cancel);
  const auto outcome = co_await std::move(firing);
  // A block turns down only the hook's own intent; the providers can still be queried.
  if (is_block(outcome)) {
    NYX_LOG(Info, kTurnContextLogTarget, "Intent detection blocked by hook");
    co_return std::nullopt;
  }
  const json::Value* data = continue_data(outcome);
  if (data == nullptr) co_return std::nullopt;
  try {
    co_return IntentDetectionResult::from_json(*data);
  } catch (const std::exception&) {
    co_return std::nullopt;  // data a hook could not use is ignored silently
  }
}

// The providers' results; empty without providers or when the perception
// hook blocks.
async::Awaitable<std::vector<context::ContextResult>> resolve_prompt_context(PrologueHandle scope,
                                                                             std::string effective_prompt) {
  const AgentLoop& loop = scope->loop;
  // Leaving here also skips the context_resolving event and both intent hooks.
  if (loop.config.context_providers.empty()) co_return std::vector<context::ContextResult>{};
  const std::string session_id = scope->session_text();
  const std::string workspace = loop_workspace(loop).string();

  events::ContextResolving resolving;
  for (const auto& provider : loop.config.context_providers) resolving.providers.push_back(provider->name());
  auto announce = events::send_run_event(scope->event_tx, std::move(resolving), scope->cancel);
  co_await std::move(announce);

  auto detecting = fire_intent_detection(scope, effective_prompt, workspace);
  auto from_hook = co_await std::move(detecting);
  std::optional<hooks::PreContextPerceptionEvent> perception;
  if (from_hook) {
    NYX_LOG(Info, kTurnContextLogTarget, "Intent detected by hook", {"intent", from_hook->detected_intent},
            {"confidence", static_cast<double>(from_hook->confidence)});
    perception = build_pre_context_perception_from_intent(std::move(*from_hook), effective_prompt, session_id,
                                                          workspace);
  } else {
    NYX_LOG(Debug, kTurnContextLogTarget, "No intent from harness, using local keyword detection");
    perception = loop.detect_context_perception_intent(effective_prompt, session_id, workspace);
  }

  // With no intent found, the hook is skipped but the providers are still queried.
  if (perception) {
    NYX_LOG(Info, kTurnContextLogTarget, "Context perception intent detected, firing hook",
            {"intent", perception->intent}, {"target_type", perception->target_type});
    hooks::HookEvent event{*perception};
    auto firing = fire_hook(loop.config.hook_engine, std::move(event), scope->cancel);
    const auto outcome = co_await std::move(firing);
    // Only a block matters: data sent with a continue is not read, so the hook cannot rewrite the
    // perception.
    if (is_block(outcome)) {
      NYX_LOG(Info, kTurnContextLogTarget, "Context perception blocked by hook");
      co_return std::vector<context::ContextResult>{};
    }
  }

  auto resolving_context =
      resolve_context(loop.config.context_providers, effective_prompt, scope->session_id, scope->cancel);
  co_return co_await std::move(resolving_context);
}

async::Awaitable<std::vector<memory::MemoryItem>> recall_from(std::shared_ptr<memory::AgentMemory> memory,
                                                              std::string query) {
  co_return co_await memory->recall_similar(std::move(query), kRecalledMemoryLimit);
}

// The recalled memories as the "memory" result; nothing without memories.
async::Awaitable<std::optional<context::ContextResult>> recall_memory_context(PrologueHandle scope,
                                                                              std::string effective_prompt) {
  const AgentLoop& loop = scope->loop;
  if (!loop.config.memory) co_return std::nullopt;
  // Stays unset when the token ends the wait, which is different from a recall that found nothing.
  std::optional<std::vector<memory::MemoryItem>> recalled;
  // A failed recall ends here as a warning, so the run goes on with its provider context alone.
  try {
    auto recall = recall_from(loop.config.memory, effective_prompt);
    auto recalling = async::until_cancelled(scope->cancel, std::move(recall));
    recalled = co_await std::move(recalling);
  } catch (const std::exception& e) {
    NYX_LOG(Warn, kTurnContextLogTarget, "Failed to recall memory context", {"error", e.what()});
    co_return std::nullopt;
  }
  // Nothing is announced for an empty or cancelled recall, so memories_searched is sent only when
  // at least one memory was found.
  if (!recalled || recalled->empty()) co_return std::nullopt;

  // One reading of the clock serves both the events and the context result, so their scores are
  // taken at the same moment.
  const time::Timestamp now = host_now(loop);
  if (scope->event_tx) {
    for (const auto& m : *recalled) {
      events::AgentEvent one = events::MemoryRecalled{m.id, m.content, m.relevance_score(now)};
      auto announce = events::send_run_event(scope->event_tx, std::move(one), scope->cancel);
      co_await std::move(announce);
    }
    events::MemoriesSearched searched;
    searched.query = effective_prompt;
    searched.result_count = recalled->size();
    auto announce = events::send_run_event(scope->event_tx, std::move(searched), scope->cancel);
    co_await std::move(announce);
  }
  co_return memory::memory_items_to_context_result("memory", std::move(*recalled), now);
}

}  // namespace

// The steps run strictly one after another, since later ones read what earlier ones left in out:
// the base prompt goes to the pre_prompt hook, the effective prompt to context and memory, and the
// assembly to the system prompt.
async::Awaitable<RunPrologue> run_prologue(AgentLoop loop_arg, PrologueRequest request) {
  const PrologueHandle scope = std::make_shared<const PrologueScope>(
      PrologueScope{std::move(loop_arg), request.session_id, request.event_tx, request.cancel_token});
  const AgentLoop& loop = scope->loop;
  const async::CancellationToken& cancel = scope->cancel;
  // The history is copied here; the original is moved into the trajectory record further down, so
  // nothing after that point may read it.
  RunPrologue out{.state = ExecutionLoopState::new_seeded(request.history, request.seed)};

  // A style from the caller wins; otherwise it is worked out from the prompt, or from the message
  // text when the prompt is empty.
  out.style = request.style ? *request.style
                            : loop.resolve_effective_style(request.prompt.empty() ? request.message_text
                                                                                  : request.prompt);
  out.base_system_prompt = loop.system_prompt_for_style(out.style);
  events::AgentEvent mode_changed = events::AgentModeChanged{
      std::string(prompts::style_mode_name(out.style)), std::string(prompts::style_agent_name(out.style)),
      std::string(prompts::style_description(out.style))};
  auto announce_mode = events::send_run_event(request.event_tx, std::move(mode_changed), cancel);
  co_await std::move(announce_mode);
  events::AgentEvent start = events::Start{request.prompt};
  auto announce_start = events::send_run_event(request.event_tx, std::move(start), cancel);
  co_await std::move(announce_start);

  // Started only after the wait for agent_start has ended, so forwarded queue events come behind
  // it.
  out.queue_forwarder = QueueEventForwarder::start(loop.command_queue, request.event_tx, cancel);

  // The message count covers the seeded state only, as the new user message is appended at the
  // very end.
  auto pre_prompt = fire_pre_prompt(scope, request.prompt, out.base_system_prompt, out.state.messages.size());
  out.effective_prompt = co_await std::move(pre_prompt);
  // Comes after the hook, so that a replaced prompt is the one the security provider gets.
  if (loop.config.security_provider) loop.config.security_provider->taint_input(out.effective_prompt);

  auto providers = resolve_prompt_context(scope, out.effective_prompt);
  std::vector<context::ContextResult> results = co_await std::move(providers);
  auto memories = recall_memory_context(scope, out.effective_prompt);
  if (auto recalled = co_await std::move(memories)) results.push_back(std::move(*recalled));

  // Guidelines set on the loop suppress the project hint.
  auto hint = project_hint_for_run(loop.config.prompt_slots.guidelines.has_value(), loop_workspace(loop));
  std::string project_hint = co_await std::move(hint);
  const context::ContextAssembly assembly =
      assemble_context_results(std::move(results), std::move(project_hint));
  auto resolved = emit_context_resolved(request.event_tx, assembly.items.size(), assembly.total_tokens,
                                        assembly.truncated, cancel);
  co_await std::move(resolved);
  out.system_prompt =
      build_augmented_system_prompt_with_base(out.base_system_prompt, assembly, loop_workspace(loop),
                                              has_mcp_tools(loop.config.tools), host_now(loop));

  // Recorded after the system prompt is built, as the record carries it. The history here leaves
  // out the new user message.
  loop.config.trajectory_recorder.record_execution_start(rl_trajectory::RlExecutionStart{
      .session_id = scope->session_text(),
      .workspace = loop_workspace(loop),
      .prompt = out.effective_prompt,
      .history = std::move(request.history),
      .planning_mode = std::string(prompts::planning_mode_name(loop.config.planning_mode)),
      .system_prompt = out.system_prompt,
      .max_tool_rounds = loop.config.max_tool_rounds,
  });

  // This is the text the caller sent: a prompt replaced by the hook changes the context and memory
  // lookups, not the user message.
  if (!request.message_text.empty()) out.state.messages.push_back(llm::Message::user(request.message_text));
  co_return out;
}

}  // namespace nyx::agent
