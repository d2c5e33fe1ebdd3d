#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::runs {

enum class RunStatus : std::uint8_t { Created, Planning, Executing, Verifying, Completed, Failed, Cancelled };

// "created", "planning", ..., "cancelled".
std::string_view json_name(RunStatus status);
void write_run_status(json::Writer& w, RunStatus status);
// One of the seven lower-case names (also as {"name": null}); any other
// spelling is an unknown variant.
RunStatus run_status_from_json(const json::Value& v);

}  // namespace nyx::runs
