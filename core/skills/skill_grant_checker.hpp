#pragma once

#include <memory>

#include "core/permissions/permission_checker.hpp"

namespace nyx::skills {

// The checker of a skill run: the skill's grants can only narrow what the
// session allows. The stricter verdict wins (deny over ask over allow), so a
// session deny still denies and a session ask still asks; without a session
// checker the grants decide alone. A tool is offered only when both offer it.
class SkillGrantChecker final : public permissions::PermissionChecker {
 public:
  SkillGrantChecker(std::shared_ptr<const permissions::PermissionChecker> session,
                    std::shared_ptr<const permissions::PermissionChecker> grants);

  bool expose_to_model(std::string_view tool_name) const override;
  permissions::PermissionDecision check(std::string_view tool_name,
                                        const json::Value& arguments) const override;
  permissions::PermissionVerdict explain(std::string_view tool_name,
                                         const json::Value& arguments) const override;

 private:
  std::shared_ptr<const permissions::PermissionChecker> session_;
  std::shared_ptr<const permissions::PermissionChecker> grants_;
};

}  // namespace nyx::skills
