/*
 * Decides whether one permission rule covers one tool call. PermissionCall::of reduces the
 * arguments to the texts that rules are compared with, and PermissionRule::applies then matches
 * the rule's glob on them, so one analysed call can be tested against many rules. The lists are
 * treated unequally: deny and ask rules match on any form of a command or path, allow rules only
 * on what the text itself shows. matches() is the plainer route, which builds its own call and
 * looks at a single value.
 */
#include "core/permissions/permission_rule.hpp"

#include <algorithm>
#include <exception>

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "base/text/ascii_case.hpp"
#include "common/tools/relative_path.hpp"
#include "core/permissions/shell_command_parts.hpp"
#include "core/workspace/path_resolver.hpp"

namespace nyx::permissions {
namespace {

constexpr std::string_view kMcpPrefix = "mcp__";

// A missing key, a value of another type and arguments that are no object all read as empty text,
// so such a call can still be matched: {"file_path": 3} meets the rule "Write()".
std::string string_argument(const json::Value& arguments, std::string_view key) {
  if (!arguments.is_object()) return {};
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The workspace-relative form of a relative path argument, lexically: "./a",
// "a//b" and "src/../a" name what they resolve to.
std::optional<std::string> relative_form(std::string value) {
  std::replace(value.begin(), value.end(), '\\', '/');
  // Tested after the replacement, so a leading backslash counts as absolute too. An absolute path
  // gets no relative form here; only a resolver can place it inside the workspace.
  if (value.starts_with('/')) return std::nullopt;
  try {
    return workspace::normalize_relative_path(value).generic_string();
  } catch (const std::exception&) {
    return std::nullopt;  // escapes the workspace
  }
}

// `found` when it tells more than the texts already matched.
std::optional<std::string> news(std::optional<std::string> found, std::string_view value,
                                const std::optional<std::string>& relative = std::nullopt) {
  // Once `found` is known to hold a path, comparing it with an unset `relative` is simply false,
  // so a missing relative form hides nothing.
  if (!found || *found == value || found == relative) return std::nullopt;
  return found;
}

}  // namespace

PermissionCall PermissionCall::of(std::string_view tool_name, const json::Value& arguments,
                                  const workspace::WorkspacePathResolver* paths) {
  PermissionCall call;
  // Keeps the caller's spelling, since globs over tool names are case-sensitive; the lowercase
  // copy only picks the branch below.
  call.tool_name = std::string(tool_name);
  const std::string lower = text::ascii_lowercase(tool_name);
  // Where the tool will look for `path`, as its backend resolves it.
  const auto reach = [paths](std::string_view path) -> std::optional<std::string> {
    return paths ? paths->reached_path(path) : std::nullopt;
  };
  if (lower == "bash") {
    call.kind = Kind::Shell;
    call.value = string_argument(arguments, "command");
    ShellCommandParts parts = split_shell_command(call.value);
    call.commands = std::move(parts.commands);
    call.opaque = parts.opaque;
    // Keeps the list from being empty, because all_of in applies() is true for an empty list and
    // would let an allow rule cover a call it matched nothing in.
    if (call.commands.empty()) call.commands.push_back(call.value);
  } else if (lower == "read" || lower == "write" || lower == "edit" || lower == "ls") {
    call.kind = Kind::Path;
    call.value = string_argument(arguments, lower == "ls" ? "path" : "file_path");
    call.relative_path = relative_form(call.value);
    call.has_dot_segment = workspace::has_dot_segment(call.value);
    // ls without a path lists the root; the others need one.
    if (!call.value.empty() || lower == "ls")
      call.reached = news(reach(call.value), call.value, call.relative_path);
  } else if (lower == "glob") {
    call.value = string_argument(arguments, "pattern");
    if (auto base = reach(string_argument(arguments, "path"))) {
      call.reached = news(*base == "." ? call.value : *base + "/" + call.value, call.value);
    }
  } else if (lower == "grep") {
    const std::string pattern = string_argument(arguments, "pattern");
    const std::string path = string_argument(arguments, "path");
    call.value = pattern + " " + path;
    if (auto dir = reach(path)) call.reached = news(pattern + " " + *dir, call.value);
  } else {
    // Writing the JSON can throw; the call is then judged with an empty value.
    try {
      call.value = json::to_string(arguments);
    } catch (const std::exception&) {
      call.value.clear();
    }
    if (lower == "patch") {
      if (std::string file = string_argument(arguments, "file_path"); !file.empty()) {
        std::optional<std::string> relative = relative_form(file);
        std::optional<std::string> reached = news(reach(file), file, relative);
        // Moved only after both other forms are worked out from it; from here on the given text is
        // patched_file.front().
        call.patched_file.push_back(std::move(file));
        if (relative && *relative != call.patched_file.front()) call.patched_file.push_back(*relative);
        if (reached) call.patched_file.push_back(std::move(*reached));
      }
    }
  }
  return call;
}

PermissionRule::PermissionRule(std::string rule) : rule_(std::move(rule)) {
  const std::size_t open = rule_.find('(');
  if (open != std::string::npos && rule_.ends_with(')')) {
    tool_part_ = rule_.substr(0, open);
    // For "Bash(rm:*)" the size is 10 and `open` is 4, so 4 characters remain: "rm:*". The length
    // cannot wrap, as the closing parenthesis stands after `open`.
    pattern_ = rule_.substr(open + 1, rule_.size() - open - 2);
  } else {
    tool_part_ = rule_;
  }
  if (tool_part_.find_first_of("*?") != std::string::npos) tool_glob_ = PermissionGlob::compile(tool_part_);
  // No pattern and "*" both leave this null, which means any call. Compiled as a glob, "*" would
  // stop at a slash and miss a command such as "a/b".
  if (pattern_ && *pattern_ != "*") pattern_glob_ = PermissionGlob::compile(*pattern_);
}

bool PermissionRule::matches_tool(std::string_view tool_name, bool exact_server) const {
  if (tool_glob_) return tool_glob_->matches(tool_name);
  if (std::string_view(tool_part_).starts_with(kMcpPrefix) && tool_name.starts_with(tool_part_)) {
    // For the rule mcp__srv and the tool mcp__srv2__read the rest is "2__read", which an exact
    // match turns down and a plain prefix accepts. A tool part ending in "__" brings its own
    // boundary.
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
  // Built without a resolver, so links are not followed here.
  PermissionCall call = PermissionCall::of(tool_name, arguments);
  return pattern_glob_->matches(call.value);
}

bool PermissionRule::applies(const PermissionCall& call, RuleEffect effect) const {
  const bool allow = effect == RuleEffect::Allow;
  if (!matches_tool(call.tool_name, effect != RuleEffect::Deny)) return false;
  if (!pattern_glob_) return true;
  const auto match = [this](std::string_view v) { return pattern_glob_->matches(v); };
  // The file a call reaches counts against it, never for it.
  const auto reaches = [&] { return !allow && call.reached && match(*call.reached); };
  switch (call.kind) {
    case PermissionCall::Kind::Plain: return match(call.value) || reaches();
    case PermissionCall::Kind::Shell:
      // A substitution or assignment makes the command opaque, and that alone defeats an allow
      // rule with a pattern.
      if (allow) return !call.opaque && std::all_of(call.commands.begin(), call.commands.end(), match);
      return match(call.value) || std::any_of(call.commands.begin(), call.commands.end(), match);
    case PermissionCall::Kind::Path:
      if (allow) {
        return (call.relative_path && match(*call.relative_path)) ||
               (!call.has_dot_segment && match(call.value));
      }
      return match(call.value) || (call.relative_path && match(*call.relative_path)) || reaches();
  }
  return false;
}

// The call's own tool is patch, so the rule is asked whether it names edit or write instead. For
// other tools patched_file is empty and the answer is no.
bool PermissionRule::guards_patched_file(const PermissionCall& call) const {
  if (call.patched_file.empty() || !(matches_tool("edit") || matches_tool("write"))) return false;
  return !pattern_glob_ || std::any_of(call.patched_file.begin(), call.patched_file.end(),
                                       [this](const std::string& v) { return pattern_glob_->matches(v); });
}

PermissionRule PermissionRule::from_json(const json::Value& v) {
  if (v.is_string()) return PermissionRule(v.get<std::string>());
  // The mapping form also reads as a one-element sequence; other keys are
  // ignored.
  const json::Value* text = nullptr;
  if (v.is_object()) text = json::find_member(v, "rule");
  if (v.is_array() && v.size() == 1) text = &v[0];
  // A missing "rule", a value that is no string and a sequence of another length all end in the
  // one error below.
  if (text && text->is_string()) return PermissionRule(text->get<std::string>());
  throw json::Error("data did not match any variant of untagged enum RuleRepr");
}

json::OrderedValue PermissionRule::to_json() const { return json::OrderedValue{{"rule", rule_}}; }

}  // namespace nyx::permissions
