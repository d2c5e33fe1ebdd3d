#pragma once

#include <string_view>

#include "core/prompts/planning_mode.hpp"

namespace nyx::node {

// "auto"; "on", "true", "force", "forced", "enable", "enabled"; "off",
// "false", "disable", "disabled"; compared as option words. Throws
// JsException "Invalid planningMode '{}'. Must be: auto, enabled, or
// disabled" with the text as the caller wrote it.
prompts::PlanningMode parse_planning_mode(std::string_view text);

}  // namespace nyx::node
