#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "core/permissions/permission_policy.hpp"

namespace nyx::child_run {

// What a child run's own "ask" turns into: approved by the agent itself,
// refused, or put to the parent's confirmation provider.
enum class ChildAskStance { Approve, Refuse, AskParent };

// The permission decisions of a delegated child: the worker agent's checker
// combined with the parent's, the stricter decision winning. An ask raised
// on the parent's side always stays an ask (put to the parent's provider),
// whatever the agent's own stance; a parent without a checker asks about
// every call, as its own gate would.
class DelegatedPermissionChecker final : public permissions::PermissionChecker {
 public:
  DelegatedPermissionChecker(std::optional<permissions::PermissionPolicy> child_policy,
                             std::optional<permissions::PermissionPolicy> parent_policy,
                             std::shared_ptr<permissions::PermissionChecker> child_checker,
                             std::shared_ptr<permissions::PermissionChecker> parent_checker,
                             ChildAskStance child_asks);

  bool expose_to_model(std::string_view tool_name) const override;
  permissions::PermissionDecision check(std::string_view tool_name,
                                        const json::Value& arguments) const override;
  permissions::PermissionVerdict explain(std::string_view tool_name,
                                         const json::Value& arguments) const override;

 private:
  bool parent_exposes(std::string_view tool_name) const;

  std::optional<permissions::PermissionPolicy> child_policy_;
  std::optional<permissions::PermissionPolicy> parent_policy_;
  std::shared_ptr<permissions::PermissionChecker> child_checker_;
  std::shared_ptr<permissions::PermissionChecker> parent_checker_;  // null: the gate's default, ask
  ChildAskStance child_asks_;
};

}  // namespace nyx::child_run
