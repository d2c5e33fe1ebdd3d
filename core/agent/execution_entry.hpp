#pragma once

#include <optional>
#include <vector>

#include "async/task.hpp"
#include "core/agent/agent_result.hpp"
#include "core/agent/execution_seed.hpp"
#include "core/llm/message.hpp"

namespace nyx::agent {

struct AgentLoop;
struct InvocationContext;

// Runs the main loop straight on `messages` (no pre-analysis, planning or
// delegation): the prompt is the text of the last user message, empty when
// there is none; `seed` resumes a checkpointed run. The invocation, and
// with it the run's event senders, is released when this returns.
async::Awaitable<AgentResult> execute_from_messages_with_invocation_seeded(AgentLoop loop,
                                                                           std::vector<llm::Message> messages,
                                                                           InvocationContext invocation,
                                                                           std::optional<ExecutionSeed> seed);

}  // namespace nyx::agent
