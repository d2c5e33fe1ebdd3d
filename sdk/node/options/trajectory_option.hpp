#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/rl_trajectory/config.hpp"

namespace nyx::node {

// The trajectory fields of the session options; they count only with a path.
struct JsTrajectoryOptions {
  std::string path;
  std::optional<std::string> mode;  // on when absent
  std::optional<std::uint32_t> max_text_bytes;
  std::optional<bool> include_messages;
};

// The text cap and the message flag follow the mode unless given. Throws
// JsException "trajectoryMode must be 'on' or 'off', got {}" for a word the
// mode parser does not know.
rl_trajectory::RlTrajectoryConfig js_trajectory_to_core(JsTrajectoryOptions options);

}  // namespace nyx::node
