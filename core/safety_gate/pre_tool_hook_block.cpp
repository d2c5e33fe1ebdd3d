/*
 * Reduces a pre-tool hook's outcome to a block or nothing by testing for each blocking kind in
 * turn.
 */
#include "core/safety_gate/pre_tool_hook_block.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

namespace nyx::safety_gate {

std::optional<hooks::HookResult::Block> normalize_pre_tool_gate_result(hooks::HookResult result) {
  using R = hooks::HookResult;
  if (auto* block = std::get_if<R::Block>(&result.value)) return std::move(*block);
  if (auto* retry = std::get_if<R::Retry>(&result.value)) {
    return R::Block{
        fmt::format("Pre-tool hook requested retry after {}ms, but tool-hook retries are not supported",
                    retry->delay_ms)};
  }
  if (auto* escalate = std::get_if<R::Escalate>(&result.value)) {
    // The target is optional: "ops" with reason "why" gives "escalated to ops: why", and no target
    // gives "escalated: why".
    return R::Block{fmt::format("Pre-tool hook escalated{}: {}",
                                escalate->target ? fmt::format(" to {}", *escalate->target) : std::string(),
                                escalate->reason)};
  }
  // Continue and Skip end here, which leaves the call to the gate's other checks.
  return std::nullopt;
}

}  // namespace nyx::safety_gate
