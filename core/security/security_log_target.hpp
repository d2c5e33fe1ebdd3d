#pragma once

#include <string_view>

namespace nyx::security {

// The target of the security module's log events.
inline constexpr std::string_view kSecurityLogTarget = "nyx_code_core::security";

}  // namespace nyx::security
