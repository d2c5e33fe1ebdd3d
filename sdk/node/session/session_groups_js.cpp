#include "sdk/node/session/session_groups_js.hpp"

#include <array>

namespace nyx::node {

std::span<const SessionMethodGroup> session_method_groups() {
  static constexpr std::array<SessionMethodGroup, 4> kGroups = {
      session_callbacks_group, session_history_group, session_request_group, session_stream_group};
  return kGroups;
}

}  // namespace nyx::node
