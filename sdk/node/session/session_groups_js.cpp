#include "sdk/node/session/session_groups_js.hpp"

#include <array>

namespace nyx::node {

std::span<const SessionMethodGroup> session_method_groups() {
  static constexpr std::array<SessionMethodGroup, 1> kGroups = {session_request_group};
  return kGroups;
}

}  // namespace nyx::node
