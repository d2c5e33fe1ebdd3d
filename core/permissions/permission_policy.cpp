/*
 * Decides whether a tool call is allowed, refused or put to the user. explain is the one place
 * where a call is judged; check and is_denied reduce its verdict. The may_admit pair answers a
 * broader question, without arguments: can some call of a tool, or of a tool with a given name
 * prefix, escape refusal. The rest reads and writes policies, or attaches the path resolver that
 * explain passes on when a rule's answer could depend on it.
 */
#include "core/permissions/permission_policy.hpp"

#include <algorithm>
#include <array>

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "core/config/yaml_mapping.hpp"

namespace nyx::permissions {
namespace {

// Subscripted with the numeric value of PermissionDecision, and cast back from the position found,
// so the order must follow the enum.
constexpr std::array<std::string_view, 3> kDecisionNames = {"allow", "deny", "ask"};
// The order carries meaning: a policy written as an array gives its values to these fields by
// position.
constexpr std::string_view kPolicyFields[] = {"deny", "allow", "ask", "default_decision", "enabled"};

std::vector<PermissionRule> with_rules(std::vector<PermissionRule> list,
                                       const std::vector<std::string>& texts) {
  for (const auto& t : texts) list.emplace_back(t);
  return list;
}

json::OrderedValue rules_json(const std::vector<PermissionRule>& rules) {
  json::OrderedValue out = json::OrderedValue::array();
  for (const auto& r : rules) out.push_back(r.to_json());
  return out;
}

bool names_tool(const std::vector<PermissionRule>& rules, std::string_view tool_name) {
  for (const auto& r : rules) {
    if (r.matches_tool(tool_name, true)) return true;
  }
  return false;
}

constexpr std::string_view kMcpNamePrefix = "mcp__";

// A deny rule that refuses every call of the tools it names.
bool refuses_whole_tools(const PermissionRule& r) { return !r.pattern() || *r.pattern() == "*"; }

bool is_glob(std::string_view tool_part) { return tool_part.find_first_of("*?") != std::string_view::npos; }

// Every name beginning with `prefix` is one the deny rule names. A glob never
// is: its "*" stops at a slash, and "**" at a line break, that a name may hold.
bool names_every_tool_from(const PermissionRule& r, std::string_view prefix) {
  // The rule part must not be longer than the prefix: "mcp__git" covers "mcp__git__log", but not
  // "mcp__", under which other servers remain.
  const std::string_view part = r.tool_part();
  return !is_glob(part) && part.starts_with(kMcpNamePrefix) && prefix.starts_with(part);
}

// Some name beginning with `prefix` could be one the rule names.
bool may_name_a_tool_from(const PermissionRule& r, std::string_view prefix) {
  const std::string_view part = r.tool_part();
  if (is_glob(part)) {
    // A match begins with the text before the first wildcard ("name:*" with
    // the name itself).
    const std::string_view head = part.size() >= 2 && part.ends_with(":*")
                                      ? part.substr(0, part.size() - 2)
                                      : part.substr(0, part.find_first_of("*?"));
    // Either text may be the longer. The head "mcp__gi" of "mcp__gi*" fits both the prefix "mcp__"
    // and the prefix "mcp__git__"; the head of "*" is empty and fits every prefix.
    return head.starts_with(prefix) || prefix.starts_with(head);
  }
  if (part.starts_with(kMcpNamePrefix) && prefix.starts_with(part)) return true;
  // Any other part names the tool spelt as it is, in any letter case.
  return text::ascii_lowercase(part).starts_with(text::ascii_lowercase(prefix));
}

// Whether a deny or ask rule of `p` could judge the file a call of the tool
// reaches: looking that up costs system calls, spent only when one could.
bool judges_reached_files(const PermissionPolicy& p, std::string_view tool_name) {
  // A patch is also judged by edit and write rules through guards_patched_file, so a pattern on
  // either of those tools is reason enough to resolve its files.
  const bool patch = text::equals_ignoring_ascii_case(tool_name, "patch");
  const auto judges = [&](const PermissionRule& r, bool exact_server) {
    if (refuses_whole_tools(r)) return false;
    return r.matches_tool(tool_name, exact_server) ||
           (patch && (r.matches_tool("edit") || r.matches_tool("write")));
  };
  return std::any_of(p.deny.begin(), p.deny.end(),
                     [&](const PermissionRule& r) { return judges(r, false); }) ||
         std::any_of(p.ask.begin(), p.ask.end(), [&](const PermissionRule& r) { return judges(r, true); });
}

}  // namespace

std::string_view decision_name(PermissionDecision decision) {
  return kDecisionNames[static_cast<std::size_t>(decision)];
}

PermissionDecision decision_from_json(const json::Value& v) {
  return static_cast<PermissionDecision>(json::read_unit_variant(v, kDecisionNames));
}

PermissionPolicy PermissionPolicy::deny_all(PermissionPolicy policy, const std::vector<std::string>& rules) {
  policy.deny = with_rules(std::move(policy.deny), rules);
  return policy;
}

PermissionPolicy PermissionPolicy::allow_all(PermissionPolicy policy, const std::vector<std::string>& rules) {
  policy.allow = with_rules(std::move(policy.allow), rules);
  return policy;
}

// List order decides which rule is reported when several apply. The pointer refers into the given
// list and is good only while that list is unchanged.
const PermissionRule* PermissionPolicy::first_match(const std::vector<PermissionRule>& rules,
                                                    const PermissionCall& call, RuleEffect effect) const {
  for (const auto& r : rules) {
    if (r.applies(call, effect)) return &r;
  }
  return nullptr;
}

PermissionVerdict PermissionPolicy::explain(std::string_view tool_name, const json::Value& arguments) const {
  // Comes before the deny list, so a disabled policy allows calls that its rules would refuse.
  if (!enabled) return {PermissionDecision::Allow, std::nullopt};
  const PermissionCall call = PermissionCall::of(
      tool_name, arguments, judges_reached_files(*this, tool_name) ? paths.get() : nullptr);
  const auto guarding = [&](const std::vector<PermissionRule>& rules) -> const PermissionRule* {
    for (const auto& r : rules) {
      if (r.guards_patched_file(call)) return &r;
    }
    return nullptr;
  };
  if (const auto* r = first_match(deny, call, RuleEffect::Deny)) return {PermissionDecision::Deny, r->rule()};
  if (const auto* r = guarding(deny)) return {PermissionDecision::Deny, r->rule()};
  // Looked at ahead of the allow list: otherwise an allow rule for patch would silence an ask rule
  // for edit on the file being patched. Plain ask rules come after allow and do give way to it.
  if (const auto* r = guarding(ask)) return {PermissionDecision::Ask, r->rule()};
  if (const auto* r = first_match(allow, call, RuleEffect::Allow))
    return {PermissionDecision::Allow, r->rule()};
  if (const auto* r = first_match(ask, call, RuleEffect::Ask)) return {PermissionDecision::Ask, r->rule()};
  return {default_decision, std::nullopt};
}

PermissionDecision PermissionPolicy::check(std::string_view tool_name, const json::Value& arguments) const {
  return explain(tool_name, arguments).decision;
}

bool PermissionPolicy::is_denied(std::string_view tool_name, const json::Value& arguments) const {
  const PermissionVerdict verdict = explain(tool_name, arguments);
  return verdict.decision == PermissionDecision::Deny;
}

bool PermissionPolicy::may_admit(std::string_view tool_name) const {
  if (!enabled) return true;
  for (const auto& r : deny) {
    // A deny rule with a narrower pattern is passed over: it refuses some calls, which explain
    // sorts out once the arguments are known.
    if (refuses_whole_tools(r) && r.matches_tool(tool_name)) return false;
  }
  // With a default of allow or ask, a call that no rule matches is not refused, so no rule needs
  // to name the tool.
  if (default_decision != PermissionDecision::Deny) return true;
  return names_tool(allow, tool_name) || names_tool(ask, tool_name);
}

bool PermissionPolicy::may_admit_tools_starting_with(std::string_view prefix) const {
  if (!enabled) return true;
  // Some name beginning with `from` escapes every deny rule that refuses whole tools.
  const auto reachable = [this](std::string_view from) {
    return std::none_of(deny.begin(), deny.end(), [&](const PermissionRule& r) {
      return refuses_whole_tools(r) && names_every_tool_from(r, from);
    });
  };
  // Deny beats allow, so once a deny rule covers the whole prefix, no allow or ask rule below can
  // bring a tool back.
  if (!reachable(prefix)) return false;
  if (default_decision != PermissionDecision::Deny) return true;
  const auto admits = [&](const PermissionRule& r) {
    if (!may_name_a_tool_from(r, prefix)) return false;
    // A rule for one server is out of reach when a deny rule takes that server whole.
    const std::string_view part = r.tool_part();
    // With prefix "mcp__", an allow rule for "mcp__git" counts for nothing if "mcp__git" is also
    // denied whole. A part shorter than the prefix needs no second look, because the prefix itself
    // was found reachable above. Globs are counted unchecked, which errs towards yes.
    return is_glob(part) || !part.starts_with(kMcpNamePrefix) || !part.starts_with(prefix) || reachable(part);
  };
  return std::any_of(allow.begin(), allow.end(), admits) || std::any_of(ask.begin(), ask.end(), admits);
}

bool PermissionPolicy::expose_to_model(std::string_view tool_name) const { return may_admit(tool_name); }

std::shared_ptr<PermissionChecker> resolving_paths(
    std::shared_ptr<PermissionChecker> checker,
    std::shared_ptr<const workspace::WorkspacePathResolver> paths) {
  const auto* policy = dynamic_cast<const PermissionPolicy*>(checker.get());
  if (!policy || !paths) return checker;
  // Copied because the original may be shared; its other holders keep the resolver they had.
  auto resolving = std::make_shared<PermissionPolicy>(*policy);
  resolving->paths = std::move(paths);
  return resolving;
}

// The resolver is left out, so a policy read back needs resolving_paths again.
json::OrderedValue PermissionPolicy::to_json() const {
  json::OrderedValue out = json::OrderedValue::object();
  out["deny"] = rules_json(deny);
  out["allow"] = rules_json(allow);
  out["ask"] = rules_json(ask);
  out["default_decision"] = std::string(decision_name(default_decision));
  out["enabled"] = enabled;
  return out;
}

PermissionPolicy PermissionPolicy::from_json(const json::Value& v) {
  // Makes a sixth value an error; a shorter array leaves the remaining fields at their defaults.
  if (v.is_array() && v.size() > std::size(kPolicyFields)) {
    throw json::invalid_length(v.size(), "fewer elements in array");
  }
  json::RecordReader r(v, "struct PermissionPolicy", kPolicyFields, json::Form::object_or_sequence);
  PermissionPolicy p;
  p.deny = r.defaulted<std::vector<PermissionRule>>("deny", {});
  p.allow = r.defaulted<std::vector<PermissionRule>>("allow", {});
  p.ask = r.defaulted<std::vector<PermissionRule>>("ask", {});
  if (const json::Value* d = r.find("default_decision")) p.default_decision = decision_from_json(*d);
  p.enabled = r.defaulted<bool>("enabled", true);
  return p;
}

PermissionPolicy PermissionPolicy::from_yaml(std::string_view text) {
  // Trimmed for the null test alone. The parser gets the original text, since cutting the first
  // line's indentation would put it out of line with the keys below it.
  const std::string_view t = text::trim(text);
  if (t.empty() || t == "~" || t == "null" || t == "Null" || t == "NULL") return PermissionPolicy{};
  return from_json(config::read_yaml_mapping(text, kPolicyFields));
}

}  // namespace nyx::permissions
