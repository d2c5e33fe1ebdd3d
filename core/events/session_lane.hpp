#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::queue {

// The four lanes of a session's queue, in their fixed order.
enum class SessionLane : std::uint8_t { Control, Query, Execute, Generate };

inline constexpr SessionLane kSessionLanes[] = {SessionLane::Control, SessionLane::Query,
                                                SessionLane::Execute, SessionLane::Generate};

// "Control", "Query", "Execute", "Generate": the JSON name, used as a string
// value and as an object key.
std::string_view lane_name(SessionLane lane);

// The id under which the lane is registered in the lane library: "control",
// "query", "skill", "prompt".
std::string_view lane_id(SessionLane lane);

// Query for the read-only tools (exact, case-sensitive names), Execute for
// every other tool.
SessionLane lane_from_tool_name(std::string_view tool_name);

// A lane from its exact JSON name; json::Error "unknown variant `x`, expected
// one of `Control`, `Query`, `Execute`, `Generate`" otherwise.
SessionLane lane_from_name(std::string_view name);
SessionLane lane_from_json(const json::Value& v);

}  // namespace nyx::queue
