#pragma once

#include <string_view>

#include "base/json/value.hpp"
#include "core/permissions/permission_checker.hpp"

namespace nyx::testing {

// Lets every tool run without asking: without a checker, a model's calls
// need a confirmation manager.
class AllowAllPermissions final : public permissions::PermissionChecker {
 public:
  bool expose_to_model(std::string_view) const override { return true; }
  permissions::PermissionDecision check(std::string_view, const json::Value&) const override {
    return permissions::PermissionDecision::Allow;
  }
};

}  // namespace nyx::testing
