/*
 * Maps session lanes to their names and ids, maps names back to lanes, and picks a lane for a
 * tool, all from the tables below.
 */
#include "core/events/session_lane.hpp"

#include <algorithm>
#include <string_view>

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::queue {
namespace {

// This table and kLaneIds are indexed by the lane's numeric value, so their entries must stay in
// the order of SessionLane: Execute is 2 and gives "Execute" and "skill".
constexpr std::string_view kLaneNames[] = {"Control", "Query", "Execute", "Generate"};
constexpr std::string_view kLaneIds[] = {"control", "query", "skill", "prompt"};
constexpr std::string_view kReadOnlyTools[] = {
    "ls",
    "read",
    "glob",
    "grep",
    "search",
    "web_fetch",
    "list_files",
    "web_search",
    "code_symbols",
    "code_navigation",
    "code_diagnostics",
};

}  // namespace

std::string_view lane_name(SessionLane lane) { return kLaneNames[static_cast<std::size_t>(lane)]; }

std::string_view lane_id(SessionLane lane) { return kLaneIds[static_cast<std::size_t>(lane)]; }

// The match is exact, so read gives Query while Read, like an unknown name, gives Execute.
SessionLane lane_from_tool_name(std::string_view tool_name) {
  return std::ranges::find(kReadOnlyTools, tool_name) != std::end(kReadOnlyTools) ? SessionLane::Query
                                                                                  : SessionLane::Execute;
}

SessionLane lane_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kLaneNames); ++i) {
    if (kLaneNames[i] == name) return static_cast<SessionLane>(i);
  }
  throw json::unknown_variant(name, kLaneNames);
}

SessionLane lane_from_json(const json::Value& v) {
  // The variant's index becomes the lane, which again relies on the order of kLaneNames.
  return static_cast<SessionLane>(json::read_unit_variant(v, kLaneNames));
}

}  // namespace nyx::queue
