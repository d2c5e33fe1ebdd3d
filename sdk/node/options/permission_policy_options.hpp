#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/permissions/permission_policy.hpp"

namespace nyx::node {

// A `PermissionPolicy` object as read from JavaScript.
struct JsPermissionPolicy {
  std::optional<std::vector<std::string>> deny;
  std::optional<std::vector<std::string>> allow;
  std::optional<std::vector<std::string>> ask;
  std::optional<std::string> default_decision;  // "ask" when absent
  std::optional<bool> enabled;                  // true when absent
};

// Every rule text kept as a rule. Throws JsException "Invalid permission
// defaultDecision '{}'. Must be: allow, deny, or ask" with the normalised word.
permissions::PermissionPolicy js_permission_policy_to_core(JsPermissionPolicy policy);

}  // namespace nyx::node
