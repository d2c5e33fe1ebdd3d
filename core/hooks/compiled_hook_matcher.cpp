#include "core/hooks/compiled_hook_matcher.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "base/error.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/workspace/local_paths.hpp"
#include "core/workspace/relative_path.hpp"

namespace nyx::hooks {
namespace {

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

bool path_matches(const CompiledGlob& glob, const ToolCall& call) {
  if (!call.args->is_object()) return false;
  auto it = call.args->find("file_path");
  if (it == call.args->end()) it = call.args->find("path");
  if (it == call.args->end() || !it->is_string()) return false;
  const std::string& raw = it->get_ref<const std::string&>();
  if (glob.matches(raw)) return true;
  const auto normalized = workspace_relative(raw, call.working_directory);
  return normalized && *normalized != raw && glob.matches(*normalized);
}

}  // namespace

CompiledHookMatcher::CompiledHookMatcher(const HookMatcher& matcher)
    : tool_(matcher.tool), session_id_(matcher.session_id) {
  if (matcher.path_pattern) path_.emplace(*matcher.path_pattern);
  if (matcher.skill) skill_.emplace(*matcher.skill);
  if (matcher.command_pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(*matcher.command_pattern, options);
    command_ = CommandPattern{re->ok() ? std::move(re) : nullptr, *matcher.command_pattern};
  }
}

bool CompiledHookMatcher::matches(const HookEvent& event) const {
  const HookEventType type = event.event_type();
  if (session_id_ && event.session_id() != *session_id_) return false;
  const auto call = tool_call_of(event);
  if (tool_ && (!call || call->tool != *tool_)) return false;
  if (path_ && (!call || !path_matches(*path_, *call))) return false;
  if (command_) {
    if (!call || (call->tool != "Bash" && call->tool != "bash") || !call->args->is_object()) return false;
    auto it = call->args->find("command");
    if (it == call->args->end() || !it->is_string()) return false;
    const std::string& command = it->get_ref<const std::string&>();
    if (command_->re ? !RE2::PartialMatch(command, *command_->re)
                     : command.find(command_->text) == std::string::npos)
      return false;
  }
  if (skill_) {
    if (type != HookEventType::SkillLoad && type != HookEventType::SkillUnload) return false;
    if (!skill_->matches(skill_name_of(event))) return false;
  }
  return true;
}

}  // namespace nyx::hooks
