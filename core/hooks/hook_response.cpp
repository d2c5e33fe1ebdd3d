/*
 * Turns a handler's answer into an outcome, reading only the field that belongs to its action.
 */
#include "core/hooks/hook_response.hpp"

namespace nyx::hooks {

HookResult response_to_result(HookResponse response) {
  switch (response.action) {
    case HookAction::Continue: return {HookResult::Continue{std::move(response.modified)}};
    // Only an absent reason becomes "Blocked"; an empty one that is present stays empty.
    case HookAction::Block: return {HookResult::Block{std::move(response.reason).value_or("Blocked")}};
    // An explicit delay of 0 is kept.
    case HookAction::Retry: return {HookResult::Retry{response.delay_ms.value_or(1000)}};
    case HookAction::Skip: return {HookResult::Skip{}};
  }
  return {HookResult::Continue{}};
}

}  // namespace nyx::hooks
