#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/cancellation_token.hpp"
#include "async/task.hpp"
#include "core/agent/agent_result.hpp"
#include "core/events/agent_event_sender.hpp"
#include "core/llm/message.hpp"
#include "core/planning/llm_planner.hpp"
#include "core/prompts/agent_style.hpp"

namespace nyx::agent {

struct AgentLoop;
struct InvocationContext;

// The entry of every run: classifies the prompt (a model pre-analysis unless
// planning is Disabled, else local keywords), then plans it or hands it to
// specialists and runs the loop; logs, records and reports how it ended.
async::Awaitable<AgentResult> execute_with_invocation(AgentLoop loop, std::vector<llm::Message> history,
                                                      std::string prompt, InvocationContext invocation);

// The same for a caller without an invocation: the loop's run id (else
// "standalone-{uuid}") and the caller's token (else a fresh one).
async::Awaitable<AgentResult> execute_with_session(AgentLoop loop, std::vector<llm::Message> history,
                                                   std::string prompt, std::optional<std::string> session_id,
                                                   std::optional<events::AgentEventSender> event_tx,
                                                   std::optional<async::CancellationToken> cancel);

// The pre-analysis intent, else the style detected locally (logged).
prompts::AgentStyle resolve_execution_style(std::string_view prompt,
                                            const std::optional<planning::PreAnalysis>& pre_analysis);

// The prompt to execute after a pre-analysis: the trimmed request, the
// optimized text when it holds the request, or both labelled.
std::string preserve_original_prompt_for_execution(std::string_view request, std::string_view optimized);

}  // namespace nyx::agent
