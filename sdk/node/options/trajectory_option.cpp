/*
 * Builds the core trajectory config from the JavaScript fields, settling the mode first because
 * the defaults of the other two depend on it.
 */
#include "sdk/node/options/trajectory_option.hpp"

#include <utility>

#include "sdk/node/js_failure.hpp"

namespace nyx::node {

rl_trajectory::RlTrajectoryConfig js_trajectory_to_core(JsTrajectoryOptions options) {
  using rl_trajectory::RlTrajectoryMode;
  RlTrajectoryMode mode = RlTrajectoryMode::On;
  if (options.mode) {
    const auto parsed = rl_trajectory::parse_rl_trajectory_mode(*options.mode);
    // The message quotes the word as given, spaces included.
    if (!parsed)
      throw JsException(std::string(kGenericFailure),
                        "trajectoryMode must be 'on' or 'off', got " + *options.mode);
    mode = *parsed;
  }
  const bool on = mode == RlTrajectoryMode::On;
  rl_trajectory::RlTrajectoryConfig out;
  out.path = std::move(options.path);
  out.mode = mode;
  // Tested for presence, so a given 0 is kept even when the mode is on.
  out.max_text_bytes =
      options.max_text_bytes ? *options.max_text_bytes : (on ? rl_trajectory::kDefaultMaxTextBytes : 0);
  out.include_messages = options.include_messages.value_or(on);
  return out;
}

}  // namespace nyx::node
