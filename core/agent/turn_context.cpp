/*
 * Gathers context from the providers for a prompt, builds the system prompt around it and tells
 * the providers when the turn is complete. Both rounds of provider calls work alike: one task per
 * provider is spawned, the tasks are joined in provider order, and cancellation ends the wait. A
 * provider that fails costs only its own result and a warning. The results, plus a project hint if
 * there is one, become an assembly, which closes the prompt after the base text, the environment
 * block and the MCP note.
 */
#include "core/agent/turn_context.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "async/runtime.hpp"
#include "async/until_cancelled.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/context/env_block.hpp"
#include "core/context/project_hint.hpp"

namespace nyx::agent {

namespace {

constexpr std::string_view kMcpNote =
    "## MCP Tools\n\nExternal MCP tools are available on demand when relevant to the current request.";

// One task per provider, so one that never answers delays only the join.
template <class T>
async::Awaitable<async::JoinHandle<T>> spawn_provider_call(async::Awaitable<T> call) {
  // Awaiting this function only starts the task; the result comes from the handle. With no current
  // Runtime the task goes to the executor of the awaiting coroutine.
  if (auto* rt = async::Runtime::current()) co_return rt->spawn(std::move(call));
  co_return async::spawn(co_await boost::asio::this_coro::executor, std::move(call));
}

// Holds the provider by value, so it stays alive until its own query ends, even if the caller has
// stopped waiting.
async::Awaitable<context::ContextResult> ask_provider(std::shared_ptr<context::ContextProvider> provider,
                                                      context::ContextQuery query) {
  co_return co_await provider->query(std::move(query));
}

// Owns the provider and its copies of the strings for the whole call, for the same reason as
// ask_provider.
async::Awaitable<void> tell_provider(std::shared_ptr<context::ContextProvider> provider,
                                     std::string session_id, std::string prompt, std::string answer) {
  co_await provider->on_turn_complete(std::move(session_id), std::move(prompt), std::move(answer));
}

// outcomes[i] belongs to providers[i], whichever finishes first; resolve_context relies on this to
// name a failed provider.
async::Awaitable<std::vector<async::JoinResult<context::ContextResult>>> query_every_provider(
    ContextProviders providers, context::ContextQuery query) {
  std::vector<async::JoinHandle<context::ContextResult>> calls;
  calls.reserve(providers.size());
  // All tasks are spawned before the first is joined. Joining in this loop would run them one
  // after another: two providers that wait 3 s and 1 s would take 4 s instead of about 3 s.
  for (const auto& provider : providers) {
    auto spawned = spawn_provider_call(ask_provider(provider, query));
    calls.push_back(co_await std::move(spawned));
  }
  std::vector<async::JoinResult<context::ContextResult>> outcomes;
  outcomes.reserve(calls.size());
  // join_result hands back a failure as a value, so one failed provider does not keep the later
  // ones from being joined.
  for (auto& call : calls) outcomes.push_back(co_await call.join_result());
  co_return outcomes;
}

// Same spawn-then-join order as query_every_provider, so outcomes line up with providers here too.
async::Awaitable<std::vector<async::JoinResult<void>>> tell_every_provider(ContextProviders providers,
                                                                           std::string session_id,
                                                                           std::string prompt,
                                                                           std::string answer) {
  std::vector<async::JoinHandle<void>> calls;
  calls.reserve(providers.size());
  for (const auto& provider : providers) {
    auto spawned = spawn_provider_call(tell_provider(provider, session_id, prompt, answer));
    calls.push_back(co_await std::move(spawned));
  }
  std::vector<async::JoinResult<void>> outcomes;
  outcomes.reserve(calls.size());
  for (auto& call : calls) outcomes.push_back(co_await call.join_result());
  co_return outcomes;
}

}  // namespace

// Gives only results that have items, in provider order. The vector is empty without providers and
// after cancellation.
async::Awaitable<std::vector<context::ContextResult>> resolve_context(ContextProviders providers,
                                                                      std::string prompt,
                                                                      std::optional<std::string> session_id,
                                                                      async::CancellationToken cancel) {
  std::vector<context::ContextResult> kept;
  if (providers.empty()) co_return kept;
  // A missing session id is passed on as an empty string; the providers are still asked.
  auto query = context::ContextQuery::create(std::move(prompt)).with_session_id(session_id.value_or(""));

  // `providers` is copied, not moved, because the loop below needs the names.
  auto asked = query_every_provider(providers, std::move(query));
  auto outcomes = co_await async::until_cancelled(cancel, std::move(asked));
  // Cancelled before every provider was joined: answers that had already arrived are dropped too.
  if (!outcomes) co_return kept;

  for (std::size_t i = 0; i < providers.size(); ++i) {
    auto& outcome = (*outcomes)[i];
    if (!outcome.ok()) {
      NYX_LOG(Warn, kTurnContextLogTarget,
              fmt::format("Context provider '{}' failed: {}", providers[i]->name(),
                          outermost_message(outcome.error())));
      continue;
    }
    context::ContextResult result = std::move(outcome).get();
    // Empty results are left out, so positions in `kept` need not match those in `providers`.
    if (!result.items.empty()) kept.push_back(std::move(result));
  }
  co_return kept;
}

async::Awaitable<std::string> project_hint_for_run(bool has_guidelines, std::filesystem::path workspace) {
  // The empty string stands for "no hint", and assemble_context_results adds nothing for it.
  if (has_guidelines) co_return std::string();
  // Detection runs as a blocking job so that it does not hold up the coroutine's thread. The job
  // captures its own copy of the path.
  auto detect = async::spawn_blocking([workspace] { return context::detect_project_hint(workspace); });
  co_return co_await std::move(detect);
}

context::ContextAssembly assemble_context_results(std::vector<context::ContextResult> results,
                                                  std::string project_hint) {
  // The hint joins as one more result after those of the providers and goes through the same
  // assembly.
  if (!project_hint.empty()) results.push_back(context::project_hint_result(std::move(project_hint)));
  return context::ContextAssembler::for_runs().assemble(results);
}

async::Awaitable<void> emit_context_resolved(std::optional<events::AgentEventSender> event_tx,
                                             std::uint64_t items, std::uint64_t tokens, bool truncated,
                                             async::CancellationToken cancel) {
  // Without a channel the log line is left out as well as the event.
  if (!event_tx) co_return;
  NYX_LOG(Info, kTurnContextLogTarget, "Context resolution completed", {"context_items", items},
          {"context_tokens", tokens}, {"context_truncated", truncated});
  // The event carries only the two counts; `truncated` goes to the log alone.
  events::AgentEvent resolved = events::ContextResolved{items, tokens};
  auto send = events::send_run_event(std::move(event_tx), std::move(resolved), std::move(cancel));
  co_await std::move(send);
}

// The prefix must open the name in exactly this case: "mcp__a" counts, "my_mcp__a" and "MCP__a" do
// not.
bool has_mcp_tools(const std::vector<llm::ToolDefinition>& tools) {
  for (const auto& tool : tools) {
    if (tool.name.starts_with("mcp__")) return true;
  }
  return false;
}

std::string build_augmented_system_prompt_with_base(std::string_view base_system_prompt,
                                                    const context::ContextAssembly& assembly,
                                                    const std::filesystem::path& workspace, bool mcp_tools,
                                                    time::Timestamp now) {
  std::string prompt;
  // Puts a blank line between parts but none before the first, and skips empty parts. Base "A" and
  // block "B" give "A\n\nB"; with an empty base the prompt starts at "B".
  auto append_part = [&prompt](std::string_view part) {
    if (part.empty()) return;
    if (!prompt.empty()) prompt += "\n\n";
    prompt += part;
  };
  append_part(base_system_prompt);
  append_part(context::render_env_block(workspace, now));
  if (mcp_tools) append_part(kMcpNote);
  // The context comes last and only when it has items, so a run without context gets no empty XML.
  if (!assembly.items.empty()) {
    prompt += "\n\n";
    prompt += assembly.to_xml();
  }
  return prompt;
}

async::Awaitable<void> notify_turn_complete(ContextProviders providers, std::optional<std::string> session_id,
                                            std::string prompt, std::string final_answer,
                                            async::CancellationToken cancel) {
  // Unlike resolve_context, which asks without a session id too, this tells nobody when there is
  // none.
  if (!session_id || providers.empty()) co_return;
  auto told = tell_every_provider(providers, *session_id, std::move(prompt), std::move(final_answer));
  auto outcomes = co_await async::until_cancelled(cancel, std::move(told));
  // After cancellation the outcomes are gone, so provider failures up to then are not logged.
  if (!outcomes) co_return;
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const auto& outcome = (*outcomes)[i];
    if (outcome.ok()) continue;
    NYX_LOG(Warn, kTurnContextLogTarget,
            fmt::format("Context provider '{}' on_turn_complete failed: {}", providers[i]->name(),
                        outermost_message(outcome.error())));
  }
}

}  // namespace nyx::agent
