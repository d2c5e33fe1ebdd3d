#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::store {

enum class SessionState : std::uint8_t { Unknown, Active, Paused, Completed, Error };

// "Unknown", "Active", "Paused", "Completed", "Error".
std::string_view json_name(SessionState state);
void write_session_state(json::Writer& w, SessionState state);
// The exact name (case-sensitive); any other is an unknown variant.
SessionState session_state_from_json(const json::Value& v);

}  // namespace nyx::store
