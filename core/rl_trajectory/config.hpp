#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "core/rl_trajectory/env_lookup.hpp"

namespace nyx::rl_trajectory {

enum class RlTrajectoryMode : std::uint8_t { Off, On };

// A mode word, trimmed and ASCII-lower-cased: "", "0", "off", "none", "false"
// are Off; "1", "on", "rl", "yes", "true", "full", "train", "trace", "debug",
// "enabled", "compact", "training", "trajectory" are On (all the same
// recording); any other word is nothing.
std::optional<RlTrajectoryMode> parse_rl_trajectory_mode(std::string_view word);

inline constexpr std::uint64_t kDefaultMaxTextBytes = 1'048'576;

// The settings of a session's trajectory log.
struct RlTrajectoryConfig {
  std::filesystem::path path;                           // the JSON Lines file, used as given
  std::uint64_t max_text_bytes = kDefaultMaxTextBytes;  // cap on each captured text
  RlTrajectoryMode mode = RlTrajectoryMode::On;
  bool include_messages = true;  // message lists in full, or only counted

  // The settings from the environment: nothing when neither a mode word nor a
  // path is set, or when the mode is off. Throws nyx::Error
  // "invalid NYX_CODE_RL_TRAJECTORY_MODE: {value}" for an unknown word and
  // "NYX_CODE_TRAJECTORY_PATH is required when trajectory mode is on" when on
  // without a path. A bad maximum or include-messages value takes the default.
  static std::optional<RlTrajectoryConfig> from_env(const EnvLookup& env = process_env());

  friend bool operator==(const RlTrajectoryConfig&, const RlTrajectoryConfig&) = default;
};

// The run identifiers stamped on every line, each absent when unset or blank.
struct RlTrajectoryContext {
  std::optional<std::string> run_id;
  std::optional<std::string> task_id;
  std::optional<std::string> group_id;
  std::optional<std::string> replica_id;
  std::optional<std::string> sample_id;

  static RlTrajectoryContext from_env(const EnvLookup& env = process_env());
  // An object with only the identifiers that are set; {} for none.
  json::Value to_value() const;

  friend bool operator==(const RlTrajectoryContext&, const RlTrajectoryContext&) = default;
};

}  // namespace nyx::rl_trajectory
