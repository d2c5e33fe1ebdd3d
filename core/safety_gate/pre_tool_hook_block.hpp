#pragma once

#include <optional>

#include "core/hooks/hook_result.hpp"

namespace nyx::safety_gate {

// What a pre_tool_use outcome means to the gate: nothing (its other checks
// decide) or a block. Modified data is dropped: a hook cannot change a call's
// arguments. Retry and escalate become blocks.
std::optional<hooks::HookResult::Block> normalize_pre_tool_gate_result(hooks::HookResult result);

}  // namespace nyx::safety_gate
