#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hooks/hook.hpp"
#include "core/hooks/hook_executor.hpp"
#include "core/hooks/hook_handler.hpp"

namespace nyx::async {
class Clock;
}

namespace nyx::hooks {

// The hooks of one session and the handlers bound to them by id. A handler
// may be registered before its hook, after it, or alone; a hook without a
// handler is inert.
//
// Firing runs the matching hooks by ascending priority: a block or retry
// ends the firing with that outcome, a skip ends it with Continue and no
// data (dropping what earlier hooks modified), and otherwise the last
// modification wins. Handlers of "pre_tool_use" and "pre_planning" (the
// gating kinds) are always waited for and fail closed: a failure, an
// exception, a time-out or a full handler pool blocks with "Required hook
// '{id}' failed: {why}". For the other kinds failures are logged and ignored,
// and hooks marked async_execution run without being waited for.
//
// Handlers that may block run on the engine's own bounded thread pool, on a
// copy of the event; non-blocking ones are called on the firing's thread,
// background hooks included. No lock is held while a handler runs.
class HookEngine final : public HookExecutor {
 public:
  struct Options {
    std::shared_ptr<async::Clock> clock;  // times handler calls; the real clock when null
    std::size_t handler_threads = 8;      // handler calls running at once, at most
  };

  HookEngine();
  explicit HookEngine(Options options);
  // Running handler calls end on their own; nothing waits for them.
  ~HookEngine() override;
  HookEngine(const HookEngine&) = delete;
  HookEngine& operator=(const HookEngine&) = delete;

  // Stores the hook under its id, replacing one already there.
  void register_hook(Hook hook);
  // Removes the hook and gives it back; its handler stays registered.
  std::optional<Hook> unregister(std::string_view id);
  // Stores the handler under the id, replacing one already there.
  void register_handler(std::string id, std::shared_ptr<HookHandler> handler,
                        HandlerMode mode = HandlerMode::MayBlock);
  void unregister_handler(std::string_view id);

  std::size_t hook_count() const;
  std::size_t handler_count() const;
  // Copies of the hooks that apply to the event, in the order they run.
  // Hooks of equal priority run in an order callers must not rely on.
  std::vector<Hook> matching_hooks(const HookEvent& event) const;

  boost::asio::awaitable<HookResult> fire(std::shared_ptr<const HookEvent> event) override;
  bool has_hooks_for(HookEventType type) const override;

  // "HookEngine { hooks_count: 1, handlers_count: 1, has_event_channel: false }"
  std::string debug_name() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nyx::hooks
