/*
 * Maps the names of worker agent kinds to the enum and supplies the step limit, prompt and
 * permission policy that go with a kind. Agent files use an exact table lookup; the host's reader
 * normalises its text first, tries the same table, then a few further aliases. Policies are
 * assembled by one builder from allowed names, denied names, finer rules and a default decision.
 * Apart from the constant tables there is no shared state, so the functions can be called in any
 * order.
 */
#include "core/subagent/worker_agent_kind.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "core/subagent/kind_prompts.hpp"

namespace nyx::subagent {
namespace {

using permissions::PermissionDecision;
using permissions::PermissionPolicy;
using permissions::PermissionRule;

// Entry i belongs to entry i of kFileKinds: index 12, "code-review", pairs with Review. The order
// also shows in the parser's unknown-variant message, so a new name has to go into the same place
// in both tables.
constexpr std::array<std::string_view, 16> kFileNames = {
    "explore",     "read-only",      "read_only",   "readonly",     "plan",     "planner",
    "general",     "implementation", "implementer", "verification", "verifier", "verify",
    "code-review", "review",         "reviewer",    "custom"};

// The size is fixed at 16, so a missing entry would not fail to compile: the tail would be
// zero-filled, and zero is Explore.
constexpr std::array<WorkerAgentKind, 16> kFileKinds = {
    WorkerAgentKind::Explore,      WorkerAgentKind::Explore,      WorkerAgentKind::Explore,
    WorkerAgentKind::Explore,      WorkerAgentKind::Plan,         WorkerAgentKind::Plan,
    WorkerAgentKind::General,      WorkerAgentKind::General,      WorkerAgentKind::General,
    WorkerAgentKind::Verification, WorkerAgentKind::Verification, WorkerAgentKind::Verification,
    WorkerAgentKind::Review,       WorkerAgentKind::Review,       WorkerAgentKind::Review,
    WorkerAgentKind::Custom};

// Plain names through allow_all / deny_all, then rules one by one, then the
// default decision.
PermissionPolicy build_policy(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                              const std::vector<std::string>& allow_rules,
                              const std::vector<std::string>& deny_rules, PermissionDecision decision) {
  PermissionPolicy p = PermissionPolicy::allow_all(PermissionPolicy{}, allow);
  p = PermissionPolicy::deny_all(std::move(p), deny);
  for (const auto& r : allow_rules) p.allow.emplace_back(r);
  for (const auto& r : deny_rules) p.deny.emplace_back(r);
  // Set last, so it replaces whatever default decision the policy carried before.
  p.default_decision = decision;
  return p;
}

// Denies bash by name, so even "ls" is refused in the shell; the separate ls tool covers listing.
PermissionPolicy plan_permissions() {
  return build_policy({"read", "grep", "glob", "ls"}, {"write", "edit", "bash", "task", "parallel_task"}, {},
                      {}, PermissionDecision::Deny);
}

// Tools in neither list fall to Ask, while both task tools are denied outright so that a general
// worker cannot delegate.
PermissionPolicy general_permissions() {
  return build_policy({"read", "write", "edit", "grep", "glob", "ls", "bash", "web_fetch", "web_search",
                       "git", "patch", "batch", "generate_object"},
                      {"task", "parallel_task"}, {}, {}, PermissionDecision::Ask);
}

// Here bash is allowed by its plain name, without the command patterns that explore_permissions
// uses.
PermissionPolicy checking_permissions() {
  return build_policy({"read", "grep", "glob", "ls", "bash", "web_fetch", "web_search"},
                      {"write", "edit", "task", "parallel_task"}, {}, {}, PermissionDecision::Deny);
}

}  // namespace

std::string_view kind_name(WorkerAgentKind kind) {
  // With no default label, compilers can warn when a new kind lacks a case. The return after the
  // switch covers values outside the enumerators.
  switch (kind) {
    case WorkerAgentKind::Explore: return "explore";
    case WorkerAgentKind::Plan: return "plan";
    case WorkerAgentKind::General: return "general";
    case WorkerAgentKind::Verification: return "verification";
    case WorkerAgentKind::Review: return "review";
    case WorkerAgentKind::Custom: return "custom";
  }
  return "custom";
}

std::optional<WorkerAgentKind> kind_from_file_name(std::string_view name) {
  for (std::size_t i = 0; i < kFileNames.size(); ++i) {
    if (kFileNames[i] == name) return kFileKinds[i];
  }
  return std::nullopt;
}

// The table has static storage, so the span stays valid for the whole run.
std::span<const std::string_view> kind_file_names() { return kFileNames; }

WorkerAgentKind kind_from_str(std::string_view text) {
  const std::string name = text::ascii_lowercase(text::trim(text));
  // File names go first, then the host-only aliases. "  CODE_REVIEWER \t" becomes "code_reviewer",
  // misses the table and is found by the last alias.
  if (auto kind = kind_from_file_name(name)) return *kind;
  if (name == "scanner") return WorkerAgentKind::Explore;
  if (name == "executor") return WorkerAgentKind::General;
  if (name == "tester") return WorkerAgentKind::Verification;
  if (name == "code_reviewer") return WorkerAgentKind::Review;
  throw Error(fmt::format("unknown worker agent kind '{}'", name));
}

std::size_t default_max_steps(WorkerAgentKind kind) {
  switch (kind) {
    case WorkerAgentKind::Explore: return 20;
    case WorkerAgentKind::General: return 50;
    case WorkerAgentKind::Review: return 25;
    case WorkerAgentKind::Plan:
    case WorkerAgentKind::Verification:
    case WorkerAgentKind::Custom: return 30;
  }
  return 30;
}

std::optional<std::string> default_prompt(WorkerAgentKind kind) {
  switch (kind) {
    case WorkerAgentKind::Explore: return std::string(kExplorePrompt);
    case WorkerAgentKind::Plan: return std::string(kPlanPrompt);
    case WorkerAgentKind::Verification: return std::string(kVerificationPrompt);
    case WorkerAgentKind::Review: return std::string(kReviewPrompt);
    case WorkerAgentKind::General:
    case WorkerAgentKind::Custom: return std::nullopt;
  }
  return std::nullopt;
}

PermissionPolicy default_permissions(WorkerAgentKind kind) {
  switch (kind) {
    case WorkerAgentKind::Explore: return explore_permissions();
    case WorkerAgentKind::Plan: return plan_permissions();
    case WorkerAgentKind::General: return general_permissions();
    case WorkerAgentKind::Verification:
    case WorkerAgentKind::Review: return checking_permissions();
    case WorkerAgentKind::Custom: return PermissionPolicy{};
  }
  return PermissionPolicy{};
}

// Since bash is not among the plain allowed names, a command has to match one of the listed
// command rules. Deny rules win over allow rules: "find . -delete" matches both "Bash(find:*)" and
// "Bash(find**-delete**)" and is refused. "make" matches neither side and falls to the default
// Deny.
PermissionPolicy explore_permissions() {
  // find's actions that delete, run or write, and any output redirection,
  // would make the allowed commands write. The patterns are substrings ("**"
  // crosses "/", "-exec" also covers "-execdir"): a false refusal is cheaper
  // than a write, and "2>/dev/null" cannot be told from "2>file" here.
  return build_policy(
      {"read", "grep", "glob", "ls", "web_fetch", "web_search"}, {"write", "edit", "task", "parallel_task"},
      {"Bash(ls:*)", "Bash(cat:*)", "Bash(head:*)", "Bash(tail:*)", "Bash(find:*)", "Bash(wc:*)"},
      {"Bash(rm:*)", "Bash(mv:*)", "Bash(cp:*)", "Bash(find**-delete**)", "Bash(find**-exec**)",
       "Bash(find**-ok**)", "Bash(find**-fprint**)", "Bash(find**-fls**)", "Bash(**>**)"},
      PermissionDecision::Deny);
}

}  // namespace nyx::subagent
