#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/agent/agent_loop.hpp"
#include "core/events/agent_event_sender.hpp"

namespace nyx::agent {

// What every call through one scoped invoker shares: the loop it runs on,
// the session (empty for none) and where the invoker's own events go. Held
// by shared handle so a call owns it across its waits.
struct ToolInvokerScope {
  std::shared_ptr<const AgentLoop> loop;
  std::string session_id;
  std::optional<events::AgentEventSender> event_tx;
};

}  // namespace nyx::agent
