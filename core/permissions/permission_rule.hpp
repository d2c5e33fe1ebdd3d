#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/permissions/permission_glob.hpp"

namespace nyx::workspace {
class WorkspacePathResolver;
}

namespace nyx::permissions {

// Which list a rule stands in. Allow and ask rules name MCP servers exactly;
// a deny rule's server name stays a plain prefix, so it refuses more.
enum class RuleEffect : std::uint8_t { Deny, Allow, Ask };

// The values of one call that rules are matched on, worked out once per call.
struct PermissionCall {
  enum class Kind : std::uint8_t { Plain, Shell, Path };

  // `paths`, when given, names the file each path argument reaches.
  static PermissionCall of(std::string_view tool_name, const json::Value& arguments,
                           const workspace::WorkspacePathResolver* paths = nullptr);

  std::string tool_name;
  Kind kind = Kind::Plain;
  // The argument a rule's pattern is matched on, as given: the command, the
  // path, the search pattern, or the whole arguments as compact JSON.
  std::string value;
  // Shell: the chained commands, and whether some of it cannot be read.
  std::vector<std::string> commands;
  bool opaque = false;
  // Path: the lexically normalised workspace-relative path, when it is one.
  std::optional<std::string> relative_path;
  bool has_dot_segment = false;
  // The value with its path named by the file it reaches (links followed,
  // an absolute path inside the root made relative): the path itself,
  // grep's pattern with it, glob's pattern under it. Deny and ask rules
  // match it too; nothing when it does not resolve or says nothing new.
  std::optional<std::string> reached;
  // patch: every form of the file it changes (as given, normalised,
  // reached), which deny and ask rules of edit and write guard too.
  std::vector<std::string> patched_file;
};

// One rule: a tool name, optionally followed by a glob in parentheses
// ("Bash(git:*)", "Read(src/**)", "mcp__srv"). Built from any text.
class PermissionRule {
 public:
  explicit PermissionRule(std::string rule);

  const std::string& rule() const { return rule_; }
  std::string_view tool_part() const { return tool_part_; }
  const std::optional<std::string>& pattern() const { return pattern_; }

  // Whether the rule's tool part names the tool. `exact_server`: an
  // "mcp__{server}" prefix must be followed by "__" or end the name.
  bool matches_tool(std::string_view tool_name, bool exact_server = false) const;
  // Whether the rule applies to a call, matching the pattern on the call's
  // single value.
  bool matches(std::string_view tool_name, const json::Value& arguments) const;
  // Whether the rule, standing in the list of `effect`, applies to a call.
  // Deny and ask rules apply when any chained command, or any form of a
  // path (as given, normalised, the file reached), matches; allow rules only
  // when every command matches and nothing is hidden in a substitution or
  // changed by an assignment, and only on the normalised path (or a raw path
  // without "." or ".." steps).
  bool applies(const PermissionCall& call, RuleEffect effect) const;
  // Whether the rule, standing in the deny or ask list, names edit or write
  // and matches the file a patch changes.
  bool guards_patched_file(const PermissionCall& call) const;

  // A plain string or {"rule": text}; anything else fails with "data did not
  // match any variant of untagged enum RuleRepr".
  static PermissionRule from_json(const json::Value& v);
  json::OrderedValue to_json() const;

  friend bool operator==(const PermissionRule& a, const PermissionRule& b) { return a.rule_ == b.rule_; }

 private:
  bool pattern_matches(std::string_view value) const;

  std::string rule_;
  std::string tool_part_;
  std::optional<std::string> pattern_;
  std::shared_ptr<const PermissionGlob> tool_glob_;     // tool part with "*" or "?"
  std::shared_ptr<const PermissionGlob> pattern_glob_;  // pattern other than "*"
};

}  // namespace nyx::permissions
