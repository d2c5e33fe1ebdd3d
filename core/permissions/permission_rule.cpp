#include "core/permissions/permission_rule.hpp"

#include <algorithm>
#include <exception>

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/ascii_case.hpp"
#include "common/tools/path_confinement.hpp"
#include "core/permissions/shell_command_parts.hpp"
#include "core/workspace/relative_path.hpp"

namespace nyx::permissions {
namespace {

constexpr std::string_view kMcpPrefix = "mcp__";

std::string string_argument(const json::Value& arguments, std::string_view key) {
  if (!arguments.is_object()) return {};
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The workspace-relative form of a path argument, lexically: "./a", "a//b"
// and "src/../a" name what they resolve to; an absolute path counts when it
// lies under the root.
std::optional<std::string> relative_form(std::string value,
                                         const std::optional<std::filesystem::path>& workspace_root) {
  std::replace(value.begin(), value.end(), '\\', '/');
  try {
    if (value.starts_with('/')) {
      if (!workspace_root || !common::tools::starts_with_components(value, workspace_root->native())) {
        return std::nullopt;
      }
      value = std::filesystem::path(value).lexically_relative(*workspace_root).generic_string();
    }
    return workspace::normalize_relative_path(value).generic_string();
  } catch (const std::exception&) {
    return std::nullopt;  // escapes the workspace or is absolute elsewhere
  }
}

}  // namespace

PermissionCall PermissionCall::of(std::string_view tool_name, const json::Value& arguments,
                                  const std::optional<std::filesystem::path>& workspace_root) {
  PermissionCall call;
  call.tool_name = std::string(tool_name);
  const std::string lower = text::ascii_lowercase(tool_name);
  if (lower == "bash") {
    call.kind = Kind::Shell;
    call.value = string_argument(arguments, "command");
    ShellCommandParts parts = split_shell_command(call.value);
    call.commands = std::move(parts.commands);
    call.opaque = parts.opaque;
    if (call.commands.empty()) call.commands.push_back(call.value);
  } else if (lower == "read" || lower == "write" || lower == "edit" || lower == "ls") {
    call.kind = Kind::Path;
    call.value = string_argument(arguments, lower == "ls" ? "path" : "file_path");
    call.relative_path = relative_form(call.value, workspace_root);
    call.has_dot_segment = workspace::has_dot_segment(call.value);
  } else if (lower == "glob") {
    call.value = string_argument(arguments, "pattern");
  } else if (lower == "grep") {
    call.value = string_argument(arguments, "pattern") + " " + string_argument(arguments, "path");
  } else {
    try {
      call.value = json::to_string(arguments);
    } catch (const std::exception&) {
      call.value.clear();
    }
  }
  return call;
}

PermissionRule::PermissionRule(std::string rule) : rule_(std::move(rule)) {
  const std::size_t open = rule_.find('(');
  if (open != std::string::npos && rule_.ends_with(')')) {
    tool_part_ = rule_.substr(0, open);
    pattern_ = rule_.substr(open + 1, rule_.size() - open - 2);
  } else {
    tool_part_ = rule_;
  }
  if (tool_part_.find_first_of("*?") != std::string::npos) tool_glob_ = PermissionGlob::compile(tool_part_);
  if (pattern_ && *pattern_ != "*") pattern_glob_ = PermissionGlob::compile(*pattern_);
}

bool PermissionRule::matches_tool(std::string_view tool_name, bool exact_server) const {
  if (tool_glob_) return tool_glob_->matches(tool_name);
  if (std::string_view(tool_part_).starts_with(kMcpPrefix) && tool_name.starts_with(tool_part_)) {
    const std::string_view rest = tool_name.substr(tool_part_.size());
    if (!exact_server || rest.empty() || rest.starts_with("__") || tool_part_.ends_with("__")) return true;
  }
  return text::equals_ignoring_ascii_case(tool_part_, tool_name);
}

bool PermissionRule::pattern_matches(std::string_view value) const {
  return !pattern_glob_ || pattern_glob_->matches(value);
}

bool PermissionRule::matches(std::string_view tool_name, const json::Value& arguments) const {
  if (!matches_tool(tool_name)) return false;
  if (!pattern_glob_) return true;
  PermissionCall call = PermissionCall::of(tool_name, arguments);
  return pattern_glob_->matches(call.value);
}

bool PermissionRule::applies(const PermissionCall& call, RuleEffect effect) const {
  const bool allow = effect == RuleEffect::Allow;
  if (!matches_tool(call.tool_name, effect != RuleEffect::Deny)) return false;
  if (!pattern_glob_) return true;
  const auto match = [this](std::string_view v) { return pattern_glob_->matches(v); };
  switch (call.kind) {
    case PermissionCall::Kind::Plain: return match(call.value);
    case PermissionCall::Kind::Shell:
      if (allow) return !call.opaque && std::all_of(call.commands.begin(), call.commands.end(), match);
      return match(call.value) || std::any_of(call.commands.begin(), call.commands.end(), match);
    case PermissionCall::Kind::Path:
      if (allow) {
        return (call.relative_path && match(*call.relative_path)) ||
               (!call.has_dot_segment && match(call.value));
      }
      return match(call.value) || (call.relative_path && match(*call.relative_path));
  }
  return false;
}

PermissionRule PermissionRule::from_json(const json::Value& v) {
  if (v.is_string()) return PermissionRule(v.get<std::string>());
  // The mapping form also reads as a one-element sequence; other keys are
  // ignored.
  const json::Value* text = nullptr;
  if (v.is_object()) text = json::find_member(v, "rule");
  if (v.is_array() && v.size() == 1) text = &v[0];
  if (text && text->is_string()) return PermissionRule(text->get<std::string>());
  throw json::Error("data did not match any variant of untagged enum RuleRepr");
}

json::OrderedValue PermissionRule::to_json() const { return json::OrderedValue{{"rule", rule_}}; }

}  // namespace nyx::permissions
