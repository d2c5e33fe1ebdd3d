#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::telemetry {

// The DEBUG event "Tool execution result recorded" with the tool name, exit
// code, success and the compact size of the arguments in bytes; the
// arguments themselves are never logged, and are only measured when the
// event is wanted. Never fails.
void record_tool_result_metadata(std::string_view tool_name, const json::Value& arguments,
                                 std::int32_t exit_code);

}  // namespace nyx::telemetry
