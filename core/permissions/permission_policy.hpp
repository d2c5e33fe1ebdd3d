#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "core/permissions/permission_checker.hpp"
#include "core/permissions/permission_rule.hpp"

namespace nyx::permissions {

// "allow", "deny", "ask".
std::string_view decision_name(PermissionDecision decision);
// From its name or a one-key mapping naming it; json::Error otherwise.
PermissionDecision decision_from_json(const json::Value& v);

// The deny, allow and ask rule lists with a default decision. Deny beats
// allow, allow beats ask, whatever the order of the lists.
class PermissionPolicy final : public PermissionChecker {
 public:
  std::vector<PermissionRule> deny;
  std::vector<PermissionRule> allow;
  std::vector<PermissionRule> ask;
  PermissionDecision default_decision = PermissionDecision::Ask;
  bool enabled = true;
  // Not stored: names the file each path argument reaches, so that deny and
  // ask rules judge the file whatever spelling named it. Without it paths
  // are judged by their text.
  std::shared_ptr<const workspace::WorkspacePathResolver> paths;

  // Append one rule per text to `deny` / `allow`, in order.
  static PermissionPolicy deny_all(PermissionPolicy policy, const std::vector<std::string>& rules);
  static PermissionPolicy allow_all(PermissionPolicy policy, const std::vector<std::string>& rules);

  // Offered exactly when some call of the tool could be admitted.
  bool expose_to_model(std::string_view tool_name) const override;
  PermissionDecision check(std::string_view tool_name, const json::Value& arguments) const override;
  // A deny or ask rule of edit or write that matches the file a patch
  // changes refuses or asks about the patch, whatever allows it.
  PermissionVerdict explain(std::string_view tool_name, const json::Value& arguments) const override;
  // Whether the call would be refused outright.
  bool is_denied(std::string_view tool_name, const json::Value& arguments) const;
  // Whether some call of the tool, with some arguments, would run or go to
  // confirmation rather than be refused outright. Only a deny rule without
  // pattern (or with "*") puts a tool out of reach; under a default of deny,
  // any allow or ask rule whose tool part names it admits it.
  bool may_admit(std::string_view tool_name) const;
  // The same for every tool whose name begins with `prefix` ("mcp__": any MCP
  // tool, of servers added later too). Errs towards yes: a glob tool part
  // counts when its literal start fits the prefix.
  bool may_admit_tools_starting_with(std::string_view prefix) const;

  // An object with "deny", "allow", "ask" (arrays of {"rule": text}),
  // "default_decision" and "enabled", in that order.
  json::OrderedValue to_json() const;
  // An object with any of the five keys, or an array of up to five values in
  // field order; missing ones take the defaults. Throws json::Error.
  static PermissionPolicy from_json(const json::Value& v);
  // The same mapping written as YAML; an empty or null document is the
  // default policy. Throws nyx::Error.
  static PermissionPolicy from_yaml(std::string_view text);

  friend bool operator==(const PermissionPolicy& a, const PermissionPolicy& b) {
    return a.deny == b.deny && a.allow == b.allow && a.ask == b.ask &&
           a.default_decision == b.default_decision && a.enabled == b.enabled;
  }

 private:
  const PermissionRule* first_match(const std::vector<PermissionRule>& rules, const PermissionCall& call,
                                    RuleEffect effect) const;
};

// `checker` judging paths by the files they reach through `paths`: a policy
// is copied with the resolver set; any other checker is given back as it is,
// since it judges calls its own way (a combining one through the policies it
// was built from).
std::shared_ptr<PermissionChecker> resolving_paths(
    std::shared_ptr<PermissionChecker> checker,
    std::shared_ptr<const workspace::WorkspacePathResolver> paths);

}  // namespace nyx::permissions
