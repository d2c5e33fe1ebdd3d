#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/agent/agent_result.hpp"
#include "core/agent_api/runtime.hpp"
#include "core/llm/message.hpp"

namespace nyx::agent_api {

struct AgentSession;

namespace conversation_runtime {

// The host's blocking request: admitted, then a prompt starting with "/" is
// answered by the session's commands without a run; any other runs the full
// entry and waits for the result. Throws CodeError SessionClosed or
// SessionBusy when not admitted, CodeError Internal when the run fails.
async::Awaitable<agent::AgentResult> send(std::shared_ptr<AgentSession> session, std::string prompt,
                                          std::optional<std::vector<llm::Message>> history);

// The host's streamed request: admitted, then a prompt starting with "/"
// is answered by the session's commands, any other runs the full entry
// (style, planning, delegation). The session stays busy until the returned
// handle completes.
async::Awaitable<StreamedRun> stream(std::shared_ptr<AgentSession> session, std::string prompt,
                                     std::optional<std::vector<llm::Message>> history);

// Resumes a run from its loop checkpoint in the session's store, as a new
// run with the prompt "<resume run={id} turn={turn}>". Throws CodeError
// Session when there is no store, no checkpoint, or one of another run or
// session; CodeError Internal when the resumed run fails.
async::Awaitable<agent::AgentResult> resume_run(std::shared_ptr<AgentSession> session, std::string run_id);

}  // namespace conversation_runtime
}  // namespace nyx::agent_api
