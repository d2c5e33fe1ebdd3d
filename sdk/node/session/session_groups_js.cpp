/*
 * Supplies the list of functions through which register_session_class fills the property table of
 * the Session class.
 */
#include "sdk/node/session/session_groups_js.hpp"

#include <array>

namespace nyx::node {

// The array is static because a span does not own its elements: with a local array the caller
// would walk dead memory. A new group needs an entry here and a matching array size, or its
// methods never reach the class.
std::span<const SessionMethodGroup> session_method_groups() {
  static constexpr std::array<SessionMethodGroup, 8> kGroups = {
      session_callbacks_group,   session_capabilities_group, session_history_group,
      session_request_group,     session_stream_group,       session_run_control_group,
      session_run_records_group, session_workflows_group};
  return kGroups;
}

}  // namespace nyx::node
