/*
 * Turns the tool lists of an agent file into permission rules and merges them into a worker spec.
 * A raw value becomes a list of trimmed names, each name becomes one rule, and the rules fill the
 * allow or deny side of a policy. An empty list counts the same as an absent one, so a malformed
 * value changes nothing in the spec.
 */
#include "core/subagent/loader/tool_lists.hpp"

#include <fmt/format.h>

#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "core/subagent/worker_agent_spec.hpp"

namespace nyx::subagent::loader {

const json::Value* yaml_get_any(const json::Value& value, const std::array<std::string_view, 3>& keys) {
  if (!value.is_object()) return nullptr;
  // The order of the keys decides which spelling wins when a mapping holds several.
  for (const auto key : keys) {
    if (const json::Value* v = json::find_member(value, key)) return v;
  }
  return nullptr;
}

bool yaml_value_has_key(const json::Value& value) {
  return value.is_object() && json::find_member(value, "kind") != nullptr;
}

std::vector<std::string> tool_list(const json::Value* value) {
  std::vector<std::string> out;
  const auto keep = [&](std::string_view piece) {
    const std::string_view t = text::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  if (!value) return out;
  if (value->is_string()) {
    std::string_view rest = value->get_ref<const std::string&>();
    for (;;) {
      const std::size_t comma = rest.find(',');
      // Without a comma left, substr takes the whole rest, so the last piece is kept before the
      // loop ends.
      keep(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  } else if (value->is_array()) {
    for (const auto& item : *value) {
      if (item.is_string()) keep(item.get_ref<const std::string&>());
    }
  }
  return out;
}

std::string tool_name_to_permission(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  const std::string lower = text::ascii_lowercase(trimmed);
  if (lower == "*") return "*";
  // Whole names are compared, so "Bash(git:*)" does not match "bash" and reaches the parenthesis
  // test below with its case intact.
  for (const std::string_view known : {"ls", "read", "write", "edit", "grep", "glob", "bash", "task"}) {
    if (lower == known) return fmt::format("{}(*)", known);
  }
  if (lower == "parallel_task" || lower == "parallel-task") return "parallel_task(*)";
  if (trimmed.find('(') != std::string_view::npos) return std::string(trimmed);
  return fmt::format("{}(*)", trimmed);
}

permissions::PermissionPolicy allow_only_permission_policy(const std::vector<std::string>& names) {
  permissions::PermissionPolicy p;
  for (const auto& n : names) p.allow.emplace_back(tool_name_to_permission(n));
  p.default_decision = permissions::PermissionDecision::Deny;
  return p;
}

permissions::PermissionPolicy add_denied_tools(permissions::PermissionPolicy policy,
                                               const std::vector<std::string>& names) {
  for (const auto& n : names) policy.deny.emplace_back(tool_name_to_permission(n));
  return policy;
}

void apply_claude_style_tools_to_spec(WorkerAgentSpec& spec, const std::vector<std::string>& allowed,
                                      const std::vector<std::string>& denied) {
  // Without this return, a spec that names no tools would get its kind's policy written in and its
  // stance set to auto-approval.
  if (allowed.empty() && denied.empty()) return;
  if (!allowed.empty()) {
    spec.permissions = add_denied_tools(allow_only_permission_policy(allowed), denied);
  } else {
    // The old policy is moved out before the assignment stores the extended one.
    spec.permissions = add_denied_tools(
        spec.permissions ? std::move(*spec.permissions) : default_permissions(spec.kind), denied);
  }
  if (!spec.confirmation_inheritance) spec.confirmation_inheritance = ConfirmationInheritance::AutoApprove;
}

}  // namespace nyx::subagent::loader
