#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "base/time/timestamp.hpp"
#include "core/context/context_assembler.hpp"
#include "core/context/context_provider.hpp"
#include "core/events/run_event_send.hpp"
#include "core/llm/tool.hpp"

// What the model sees besides the history: the context a run gathers once
// at its start and the system prompt built from it.
namespace nyx::agent {

inline constexpr std::string_view kTurnContextLogTarget = "nyx_code_core::agent::turn_context";

using ContextProviders = std::vector<std::shared_ptr<context::ContextProvider>>;

// Asks every provider at once with one query for the prompt (session id
// empty when the run has none) and gives the results that hold items, in
// provider order whatever the order they finished in. A failing provider is
// logged at WARN "Context provider '{}' failed: {}" and skipped. Never
// fails. When `cancel` fires first the queries are abandoned and nothing is
// given: a provider that never answers cannot hold a cancelled run.
async::Awaitable<std::vector<context::ContextResult>> resolve_context(ContextProviders providers,
                                                                      std::string prompt,
                                                                      std::optional<std::string> session_id,
                                                                      async::CancellationToken cancel);

// The workspace's project hint for a run's context: none when the prompt
// slots carry guidelines (they already say how the project works). Reads the
// workspace root on the blocking pool.
async::Awaitable<std::string> project_hint_for_run(bool has_guidelines, std::filesystem::path workspace);

// The results in order, then the project hint as a result of its own when it
// is not empty, ranked and budgeted with the limits of a run.
context::ContextAssembly assemble_context_results(std::vector<context::ContextResult> results,
                                                  std::string project_hint);

// With a channel only: logs INFO "Context resolution completed" with
// context_items, context_tokens and context_truncated, then sends
// context_resolved with the same counts.
async::Awaitable<void> emit_context_resolved(std::optional<events::AgentEventSender> event_tx,
                                             std::uint64_t items, std::uint64_t tokens, bool truncated,
                                             async::CancellationToken cancel);

// Whether any tool's name begins with "mcp__".
bool has_mcp_tools(const std::vector<llm::ToolDefinition>& tools);

// The run's system prompt: the base prompt, the environment block (local
// date of `now`) and, with MCP tools, the MCP note, the empty ones dropped
// and the rest joined by blank lines; then, when the assembly holds items, a
// blank line and their XML.
std::string build_augmented_system_prompt_with_base(std::string_view base_system_prompt,
                                                    const context::ContextAssembly& assembly,
                                                    const std::filesystem::path& workspace, bool mcp_tools,
                                                    time::Timestamp now);

// Tells every provider at once that a run of the session ended with its
// answer; each failure is logged at WARN "Context provider '{}'
// on_turn_complete failed: {}". Runs without a session id tell nobody. Never
// fails; stops waiting when `cancel` fires.
async::Awaitable<void> notify_turn_complete(ContextProviders providers, std::optional<std::string> session_id,
                                            std::string prompt, std::string final_answer,
                                            async::CancellationToken cancel);

}  // namespace nyx::agent
