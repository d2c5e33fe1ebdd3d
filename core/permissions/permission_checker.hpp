#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::permissions {

// The verdict for one tool call; written "allow", "deny", "ask".
enum class PermissionDecision : std::uint8_t { Allow, Deny, Ask };

// A verdict with the text of the rule that gave it; no rule when it is a
// default.
struct PermissionVerdict {
  PermissionDecision decision = PermissionDecision::Ask;
  std::optional<std::string> rule;
};

// Which tools the model sees and what happens to a call. Implemented by the
// rule policy and, for child runs, by a checker that combines a parent's and
// a child's. Synchronous, pure, never fails. Without a checker every tool is
// offered.
class PermissionChecker {
 public:
  virtual ~PermissionChecker() = default;

  virtual bool expose_to_model(std::string_view tool_name) const = 0;
  virtual PermissionDecision check(std::string_view tool_name, const json::Value& arguments) const = 0;
  // The verdict with the rule behind it, for logs; a checker without rules
  // names none.
  virtual PermissionVerdict explain(std::string_view tool_name, const json::Value& arguments) const {
    return PermissionVerdict{check(tool_name, arguments), std::nullopt};
  }
};

// The deny, allow and ask rule lists with a default decision; a plain value,
// built once and shared read-only by handle.
class PermissionPolicy;

}  // namespace nyx::permissions
