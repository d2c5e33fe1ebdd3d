/*
 * Converts a session state to and from its JSON name through one table indexed by the enumerator's
 * value.
 */
#include "core/store/session_state.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::store {
namespace {
// Must keep the enumerators' order: Paused is 2 and kSessionStateNames[2] is "Paused".
constexpr std::string_view kSessionStateNames[] = {"Unknown", "Active", "Paused", "Completed", "Error"};
}

std::string_view json_name(SessionState state) { return kSessionStateNames[static_cast<std::size_t>(state)]; }

void write_session_state(json::Writer& w, SessionState state) { w.value(json_name(state)); }

SessionState session_state_from_json(const json::Value& v) {
  return static_cast<SessionState>(json::read_unit_variant(v, kSessionStateNames));
}

}  // namespace nyx::store
