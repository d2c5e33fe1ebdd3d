#pragma once

#include <string>
#include <variant>

#include "core/hooks/hook_response.hpp"

namespace nyx::hooks {

struct HookEvent;

// How a handler's calls are run, declared when it is registered.
enum class HandlerMode {
  // May block (a host callback, a script): each waited call runs on the
  // engine's handler threads and is bounded by the hook's time-out.
  MayBlock,
  // Returns at once and never blocks: called on the firing's own thread,
  // with no hand-over and no timer. The hook's time-out does not apply.
  NonBlocking,
};

// Answers the events of the hooks bound to it. Shared by handle and called
// from the engine's handler threads, possibly from several at once; a call
// may block its thread (a host callback waits for its own thread).
class HookHandler {
 public:
  virtual ~HookHandler() = default;

  // The infallible form.
  virtual HookResponse handle(const HookEvent& event) = 0;
  // A response, or the text of why the handler failed. The engine calls only
  // this one; by default it is handle(). An exception thrown here counts as
  // an abnormal end of the handler.
  virtual std::variant<HookResponse, std::string> try_handle(const HookEvent& event) { return handle(event); }
};

}  // namespace nyx::hooks
