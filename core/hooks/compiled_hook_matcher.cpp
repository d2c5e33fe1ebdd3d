/*
 * Decides whether a hook applies to an event. A matcher's patterns are compiled once in its
 * constructor, and a HookMatchSubject extracts the tool, arguments and paths from an event once,
 * so many matchers can test the same subject. All conditions that are set must hold and unset ones
 * are skipped, so a matcher with none fits any event. The subject points into the event, which
 * must outlive it.
 */
#include "core/hooks/compiled_hook_matcher.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>

#include "base/error.hpp"
#include "common/tools/relative_path.hpp"
#include "core/hooks/hook_event.hpp"
#include "core/workspace/local_paths.hpp"

namespace nyx::hooks {
namespace {

// The event must be a skill load or unload: std::get throws for any other payload.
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
      // Refuses paths outside the root: root "/w" and path "/x" give "../x". The first component
      // is compared whole, so a file named "..k" inside the root is accepted.
      if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    } else {
      rel = workspace::normalize_relative_path(path);
    }
    std::string text = rel.generic_string();
    // An empty result is written as ".", the form lexically_relative gives for the root itself.
    return text.empty() ? "." : text;
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

// A "file_path" key wins even when its value is not a string; the result is then null and "path"
// is not tried. The pointer refers into args and lasts no longer than that value.
const std::string* hook_path_argument(const json::Value& args) {
  if (!args.is_object()) return nullptr;
  auto it = args.find("file_path");
  if (it == args.end()) it = args.find("path");
  if (it == args.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

HookMatchSubject::HookMatchSubject(const HookEvent& event) : event_(event) {
  if (const auto* pre = std::get_if<PreToolUseEvent>(&event.payload)) {
    tool_ = pre->tool;
    args_ = &pre->args;
    working_directory_ = pre->working_directory;
    reached_ = &pre->reached_path;
  } else if (const auto* post = std::get_if<PostToolUseEvent>(&event.payload)) {
    tool_ = post->tool;
    args_ = &post->args;
    reached_ = &post->reached_path;
  }
  // Events other than tool calls leave args_ null and so have no path, which makes a path
  // condition fail.
  if (args_) path_ = hook_path_argument(*args_);
}

const std::optional<std::string>& HookMatchSubject::normalized_path() const {
  if (!normalized_done_) {
    // A separate flag is needed because an empty result is also final and must not be computed
    // again.
    normalized_done_ = true;
    if (path_) normalized_ = workspace_relative(*path_, working_directory_);
  }
  return normalized_;
}

bool HookMatchSubject::path_matches(const CompiledGlob& glob) const {
  if (!path_) return false;
  // Results are remembered by pattern text, so matchers that share a glob test the path once per
  // event.
  for (std::size_t i = 0; i < known_count_; ++i) {
    if (known_[i].pattern == glob.pattern()) return known_[i].matched;
  }
  bool matched = glob.matches(*path_);
  if (!matched) {
    const auto& normalized = normalized_path();
    // The raw spelling failed, so the resolved one is tried: "./k" misses the glob "k", but its
    // normalised form "k" matches.
    matched = normalized && *normalized != *path_ && glob.matches(*normalized);
  }
  if (!matched && reached_ && *reached_) {
    const std::string& reached = **reached_;
    // Tried last, and only when it differs from both spellings already tested.
    matched = reached != *path_ && reached != normalized_path() && glob.matches(reached);
  }
  // When the array is full, further globs are still matched correctly, just not remembered.
  if (known_count_ < known_.size()) known_[known_count_++] = {glob.pattern(), matched};
  return matched;
}

CompiledHookMatcher::CompiledHookMatcher(const HookMatcher& matcher)
    : tool_(matcher.tool), session_id_(matcher.session_id) {
  if (matcher.path_pattern) path_.emplace(*matcher.path_pattern);
  if (matcher.skill) skill_.emplace(*matcher.skill);
  if (matcher.command_pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(*matcher.command_pattern, options);
    // A pattern that RE2 rejects leaves re null, and its text is then searched for as a plain
    // substring.
    command_ = CommandPattern{re->ok() ? std::move(re) : nullptr, *matcher.command_pattern};
  }
}

bool CompiledHookMatcher::matches(const HookEvent& event) const { return matches(HookMatchSubject(event)); }

bool CompiledHookMatcher::matches(const HookMatchSubject& subject) const {
  const HookEvent& event = subject.event();
  const HookEventType type = event.event_type();
  if (session_id_ && event.session_id() != *session_id_) return false;
  if (tool_ && (!subject.is_tool_call() || subject.tool() != *tool_)) return false;
  if (path_ && !subject.path_matches(*path_)) return false;
  if (command_) {
    const std::string_view tool = subject.tool();
    // is_tool_call is tested before args() is dereferenced, since other events have no arguments.
    if (!subject.is_tool_call() || (tool != "Bash" && tool != "bash") || !subject.args()->is_object())
      return false;
    auto it = subject.args()->find("command");
    if (it == subject.args()->end() || !it->is_string()) return false;
    const std::string& command = it->get_ref<const std::string&>();
    // Both forms search anywhere in the command, so "rm" also hits "ls; rm x".
    if (command_->re ? !RE2::PartialMatch(command, *command_->re)
                     : command.find(command_->text) == std::string::npos)
      return false;
  }
  if (skill_) {
    // Must precede skill_name_of, which throws for other payloads.
    if (type != HookEventType::SkillLoad && type != HookEventType::SkillUnload) return false;
    if (!skill_->matches(skill_name_of(event))) return false;
  }
  return true;
}

}  // namespace nyx::hooks
