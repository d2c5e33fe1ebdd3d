#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/hooks/hook_event_type.hpp"
#include "core/hooks/hook_result.hpp"

namespace nyx::events {
class AgentEvent;
}

namespace nyx::hooks {

// A hook event kind with its payload record; defined with the hook engine.
struct HookEvent;

// Fires hook events at the hooks a session registered. Shared between the
// session, its runs and child runs that have none of their own; called from
// many tasks at once. A caller without an executor behaves as if every event
// gave Continue with no data.
class HookExecutor {
 public:
  virtual ~HookExecutor() = default;

  virtual std::string debug_name() const = 0;

  // The combined outcome of the matching hooks; Continue with no data when
  // none matches. Never fails: handler failures become outcomes. The event
  // is shared so that the firing may outlive the caller's frame.
  virtual boost::asio::awaitable<HookResult> fire(std::shared_ptr<const HookEvent> event) = 0;

  // False only when a firing of `type` made now would match no hook: it
  // would end at once with Continue and no data, so a caller may skip
  // building the event. True unless overridden.
  virtual bool has_hooks_for(HookEventType type) const;

  // Told of each agent event a run records; does nothing unless overridden.
  virtual boost::asio::awaitable<void> record_agent_event(std::shared_ptr<const events::AgentEvent> event,
                                                          std::string run_id, std::string session_id);

  // Told when the host cancels a run; does nothing unless overridden.
  virtual boost::asio::awaitable<void> record_run_cancelled(std::string run_id, std::string session_id,
                                                            std::string reason);
};

}  // namespace nyx::hooks
