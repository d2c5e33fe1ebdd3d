#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/cancellation_token.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/execution_state.hpp"
#include "core/events/agent_event_sender.hpp"

namespace nyx::agent {

// Whether compaction can fire at all: switched on, with a window to measure.
bool auto_compaction_enabled(const AgentConfig& config);

// Compacts the run's history when `used_tokens` reach the configured share
// of the context window: prunes old tool outputs, then asks the model for a
// summary under the time limit and the run's token. A summary that fails,
// times out or is cancelled leaves the history as pruned; nothing here fails
// the turn. Gives false when compaction did not fire (switched off, window 0,
// below the threshold), true when it fired, whatever came of it. The loop is
// copied only when compaction fires.
boost::asio::awaitable<bool> maybe_auto_compact(const AgentLoop& loop,
                                                std::shared_ptr<ExecutionLoopState> state,
                                                std::optional<std::string> session_id,
                                                std::uint64_t used_tokens, std::uint64_t fixed_prompt_tokens,
                                                std::optional<events::AgentEventSender> event_tx,
                                                async::CancellationToken cancel);

}  // namespace nyx::agent
