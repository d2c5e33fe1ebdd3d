#include "core/hooks/hook_matcher.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "base/error.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/workspace/local_paths.hpp"
#include "core/workspace/relative_path.hpp"

namespace nyx::hooks {
namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

RE2::Options quiet_options() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

std::string glob_to_regex(std::string_view pattern) {
  std::string re(pattern);
  replace_all(re, ".", "\\.");
  replace_all(re, "**/", "__DOUBLE_STAR_SLASH__");
  replace_all(re, "**", "__DOUBLE_STAR__");
  replace_all(re, "*", "[^/]*");
  replace_all(re, "__DOUBLE_STAR_SLASH__", "(?:.*/)?");
  replace_all(re, "__DOUBLE_STAR__", ".*");
  return "^" + re + "$";
}

struct ToolCall {
  std::string_view tool;
  const json::Value* args;
  std::string_view working_directory;  // empty when the event has none
};

std::optional<ToolCall> tool_call_of(const HookEvent& event) {
  if (const auto* pre = std::get_if<PreToolUseEvent>(&event.payload)) {
    return ToolCall{pre->tool, &pre->args, pre->working_directory};
  }
  if (const auto* post = std::get_if<PostToolUseEvent>(&event.payload)) {
    return ToolCall{post->tool, &post->args, {}};
  }
  return std::nullopt;
}

std::string_view skill_name_of(const HookEvent& event) {
  if (const auto* load = std::get_if<SkillLoadEvent>(&event.payload)) return load->skill_name;
  return std::get<SkillUnloadEvent>(event.payload).skill_name;
}

// The path as the workspace will resolve it, relative to the root: "./k",
// "a/../k" and "<root>/k" all give "k". Nothing when it leaves the root or
// is absolute with no root known. A hook guarding a pattern must not be
// passed by a different spelling of a path it covers.
std::optional<std::string> workspace_relative(std::string_view raw, std::string_view root) {
  std::string path(raw);
  std::replace(path.begin(), path.end(), '\\', '/');
  try {
    std::filesystem::path rel;
    if (!path.empty() && path.front() == '/') {
      if (root.empty()) return std::nullopt;
      const auto abs = workspace::normalize_absolute_path_lexical(path);
      const auto base = workspace::normalize_absolute_path_lexical(std::string(root));
      rel = abs.lexically_relative(base);
      if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    } else {
      rel = workspace::normalize_relative_path(path);
    }
    std::string text = rel.generic_string();
    return text.empty() ? "." : text;
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool path_matches(const std::string& pattern, const ToolCall& call) {
  if (!call.args->is_object()) return false;
  auto it = call.args->find("file_path");
  if (it == call.args->end()) it = call.args->find("path");
  if (it == call.args->end() || !it->is_string()) return false;
  const std::string& raw = it->get_ref<const std::string&>();
  if (HookMatcher::glob_match(pattern, raw)) return true;
  const auto normalized = workspace_relative(raw, call.working_directory);
  return normalized && *normalized != raw && HookMatcher::glob_match(pattern, *normalized);
}

bool command_matches(const std::string& pattern, const ToolCall& call) {
  if (call.tool != "Bash" && call.tool != "bash") return false;
  if (!call.args->is_object()) return false;
  auto it = call.args->find("command");
  if (it == call.args->end() || !it->is_string()) return false;
  const std::string& command = it->get_ref<const std::string&>();
  const RE2 re(pattern, quiet_options());
  if (re.ok()) return RE2::PartialMatch(command, re);
  return command.find(pattern) != std::string::npos;
}

}  // namespace

bool HookMatcher::glob_match(std::string_view pattern, std::string_view text) {
  std::string normalized(text);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  // Stars alone mean every path, however many there are.
  if (!pattern.empty() && pattern.find_first_not_of('*') == std::string_view::npos) return true;
  if (pattern.starts_with('*') && pattern.find('/') == std::string_view::npos) {
    return normalized.ends_with(pattern.substr(1));
  }
  const RE2 re(glob_to_regex(pattern), quiet_options());
  if (!re.ok()) return normalized == pattern;
  return RE2::PartialMatch(normalized, re);
}

bool HookMatcher::matches(const HookEvent& event) const {
  const HookEventType type = event.event_type();
  if (session_id && event.session_id() != *session_id) return false;
  const auto call = tool_call_of(event);
  if (tool && (!call || call->tool != *tool)) return false;
  if (path_pattern && (!call || !path_matches(*path_pattern, *call))) return false;
  if (command_pattern && (!call || !command_matches(*command_pattern, *call))) return false;
  if (skill) {
    if (type != HookEventType::SkillLoad && type != HookEventType::SkillUnload) return false;
    if (!glob_match(*skill, skill_name_of(event))) return false;
  }
  return true;
}

}  // namespace nyx::hooks
