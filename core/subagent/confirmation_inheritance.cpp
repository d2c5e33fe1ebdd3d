/*
 * Converts between the enum and its text through one shared table, by index one way and by linear
 * search the other.
 */
#include "core/subagent/confirmation_inheritance.hpp"

#include <array>

namespace nyx::subagent {
namespace {

// Entry i names the enumerator of value i, so the order must follow the enum's declaration.
constexpr std::array<std::string_view, 3> kNames = {"auto_approve", "deny_on_ask", "inherit_parent"};

}  // namespace

std::string_view confirmation_inheritance_name(ConfirmationInheritance value) {
  return kNames[static_cast<std::size_t>(value)];
}

std::optional<ConfirmationInheritance> confirmation_inheritance_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<ConfirmationInheritance>(i);
  }
  return std::nullopt;
}

std::span<const std::string_view> confirmation_inheritance_names() { return kNames; }

}  // namespace nyx::subagent
