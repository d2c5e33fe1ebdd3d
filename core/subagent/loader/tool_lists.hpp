#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/permissions/permission_policy.hpp"

namespace nyx::subagent {
struct WorkerAgentSpec;
}

// Tool lists as agent files written for ".claude/agents" directories give
// them, turned into permission rules.
namespace nyx::subagent::loader {

inline constexpr std::array<std::string_view, 3> kAllowedToolKeys = {"tools", "allowedTools",
                                                                     "allowed_tools"};
inline constexpr std::array<std::string_view, 3> kDeniedToolKeys = {"disallowedTools", "disallowed-tools",
                                                                    "disallowed_tools"};

// The value of the first key present in a mapping; nullptr when none is or
// the value is not a mapping.
const json::Value* yaml_get_any(const json::Value& value, const std::array<std::string_view, 3>& keys);
// Whether the value is a mapping with the key "kind".
bool yaml_value_has_key(const json::Value& value);

// A comma-separated string or a sequence of strings, trimmed, empty pieces
// and non-string items dropped; any other value (or none) is an empty list.
std::vector<std::string> tool_list(const json::Value* value);

// "Read" -> "read(*)", "parallel-task" -> "parallel_task(*)", a name with a
// pattern kept as written, any other name followed by "(*)".
std::string tool_name_to_permission(std::string_view name);
// Enabled, one allow rule per name, default decision deny.
permissions::PermissionPolicy allow_only_permission_policy(const std::vector<std::string>& names);
// The policy with one deny rule per name appended.
permissions::PermissionPolicy add_denied_tools(permissions::PermissionPolicy policy,
                                               const std::vector<std::string>& names);
// An allowed list replaces the WorkerAgentSpec's permissions by an allow-only policy;
// a denied list is appended to them (or to the kind's). Either list sets an
// unset confirmation stance to auto-approval.
void apply_claude_style_tools_to_spec(WorkerAgentSpec& spec, const std::vector<std::string>& allowed,
                                      const std::vector<std::string>& denied);

}  // namespace nyx::subagent::loader
