#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::prompts {

// Whether a request is planned before it runs.
enum class PlanningMode : std::uint8_t { Auto, Disabled, Enabled };

// "Auto", "Disabled", "Enabled": the diagnostic name and the JSON string.
std::string_view planning_mode_name(PlanningMode mode);

void write_planning_mode(json::Writer& w, PlanningMode mode);
// The variant name as a string, or an object {"Auto": null}; case-sensitive.
// Anything else fails with the reader's type or unknown-variant error.
PlanningMode planning_mode_from_json(const json::Value& v);

}  // namespace nyx::prompts
