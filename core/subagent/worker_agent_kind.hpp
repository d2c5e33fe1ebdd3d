#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/permissions/permission_policy.hpp"

namespace nyx::subagent {

// The families of worker agents; each supplies defaults for what a spec
// leaves unset.
enum class WorkerAgentKind : std::uint8_t { Explore, Plan, General, Verification, Review, Custom };

// The canonical name: "explore", "plan", "general", "verification",
// "review", "custom".
std::string_view kind_name(WorkerAgentKind kind);

// The host's reader: trims Unicode white space, lowers ASCII letters and
// accepts every name of the kind, the host-only aliases ("scanner",
// "executor", "tester", "code_reviewer") included. Throws nyx::Error
// "unknown worker agent kind '{}'" with the trimmed, lowered text.
WorkerAgentKind kind_from_str(std::string_view text);

// The agent file's reader: one of the sixteen file names, exactly.
std::optional<WorkerAgentKind> kind_from_file_name(std::string_view name);
// The sixteen file names, in the order unknown-variant messages list them.
std::span<const std::string_view> kind_file_names();

std::size_t default_max_steps(WorkerAgentKind kind);
// The kind's prompt; General and Custom have none.
std::optional<std::string> default_prompt(WorkerAgentKind kind);
// A new policy on each call.
permissions::PermissionPolicy default_permissions(WorkerAgentKind kind);

// Read-only tools and read-only shell commands, everything else refused.
permissions::PermissionPolicy explore_permissions();

}  // namespace nyx::subagent
