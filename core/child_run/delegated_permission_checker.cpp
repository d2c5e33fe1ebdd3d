/*
 * Folds the permission answers of a delegated child and of its parent into one. A call goes from
 * check into explain, which asks both checkers and then ranks their verdicts by strictness and by
 * the child's ask stance. Exposure to the model is settled apart from that, by tool name alone,
 * from the stored policies as well as the checkers. The child checker is used without a null test,
 * so it must be set; the parent's may be null.
 */
#include "core/child_run/delegated_permission_checker.hpp"

#include <utility>

namespace nyx::child_run {

using permissions::PermissionDecision;
using permissions::PermissionVerdict;

DelegatedPermissionChecker::DelegatedPermissionChecker(
    std::optional<permissions::PermissionPolicy> child_policy,
    std::optional<permissions::PermissionPolicy> parent_policy,
    std::shared_ptr<permissions::PermissionChecker> child_checker,
    std::shared_ptr<permissions::PermissionChecker> parent_checker, ChildAskStance child_asks)
    : child_policy_(std::move(child_policy)),
      parent_policy_(std::move(parent_policy)),
      child_checker_(std::move(child_checker)),
      parent_checker_(std::move(parent_checker)),
      child_asks_(child_asks) {}

bool DelegatedPermissionChecker::parent_exposes(std::string_view tool_name) const {
  return !parent_checker_ || parent_checker_->expose_to_model(tool_name);
}

bool DelegatedPermissionChecker::expose_to_model(std::string_view tool_name) const {
  if (!child_checker_->expose_to_model(tool_name)) return false;
  if (!child_policy_) return parent_exposes(tool_name);
  const auto names = [&](const std::vector<permissions::PermissionRule>& rules) {
    for (const auto& r : rules) {
      if (r.matches_tool(tool_name)) return true;
    }
    return false;
  };
  // A tool that the child's policy names under allow or ask is judged by the parent's policy
  // instead of its checker. With no parent policy it falls through to the checker like any other
  // tool.
  if (names(child_policy_->allow) || names(child_policy_->ask)) {
    if (parent_policy_) return parent_policy_->expose_to_model(tool_name);
  }
  return parent_exposes(tool_name);
}

PermissionVerdict DelegatedPermissionChecker::explain(std::string_view tool_name,
                                                      const json::Value& arguments) const {
  // Both sides are always asked.
  PermissionVerdict child = child_checker_->explain(tool_name, arguments);
  PermissionVerdict parent = parent_checker_ ? parent_checker_->explain(tool_name, arguments)
                                             : PermissionVerdict{PermissionDecision::Ask, std::nullopt};
  // Denials are settled before asks, the child's first, so when both sides deny, the reported rule
  // is the child's.
  if (child.decision == PermissionDecision::Deny) return child;
  if (parent.decision == PermissionDecision::Deny) return parent;
  const bool child_asks = child.decision == PermissionDecision::Ask;
  const bool parent_asks = parent.decision == PermissionDecision::Ask;
  if (child_asks_ == ChildAskStance::Refuse && (child_asks || parent_asks)) {
    return PermissionVerdict{PermissionDecision::Deny, child_asks ? child.rule : parent.rule};
  }
  // This has to precede the child's ask: with both sides asking under Approve, the parent's ask is
  // returned and the child's stance cannot turn it into an allow.
  if (parent_asks) return parent;
  if (child_asks) {
    if (child_asks_ == ChildAskStance::Approve)
      return PermissionVerdict{PermissionDecision::Allow, child.rule};
    return child;
  }
  return child;
}

PermissionDecision DelegatedPermissionChecker::check(std::string_view tool_name,
                                                     const json::Value& arguments) const {
  return explain(tool_name, arguments).decision;
}

}  // namespace nyx::child_run
