/*
 * Converts a planning mode to its JSON name and back through one table, whose entries must stay in
 * enumerator order because both directions cast between index and enumerator.
 */
#include "core/prompts/planning_mode.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::prompts {

namespace {
constexpr std::string_view kPlanningModeNames[] = {"Auto", "Disabled", "Enabled"};
}

std::string_view planning_mode_name(PlanningMode mode) { return kPlanningModeNames[static_cast<int>(mode)]; }

void write_planning_mode(json::Writer& w, PlanningMode mode) { w.value(planning_mode_name(mode)); }

PlanningMode planning_mode_from_json(const json::Value& v) {
  return static_cast<PlanningMode>(json::read_unit_variant(v, kPlanningModeNames));
}

}  // namespace nyx::prompts
