#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace nyx::subagent {

// How a child run treats confirmation requests; unset is a fourth state.
enum class ConfirmationInheritance : std::uint8_t { AutoApprove, DenyOnAsk, InheritParent };

// "auto_approve", "deny_on_ask", "inherit_parent".
std::string_view confirmation_inheritance_name(ConfirmationInheritance value);
// Exactly one of the three names.
std::optional<ConfirmationInheritance> confirmation_inheritance_from_name(std::string_view name);
std::span<const std::string_view> confirmation_inheritance_names();

}  // namespace nyx::subagent
