/*
 * Builds the trajectory settings and the run identifiers from environment variables. Names are
 * resolved through env_first, so the order within a list is the precedence, and a blank value lets
 * the next name be tried. The mode is settled before the path is demanded, which lets an off mode
 * end the work without an error even when no path is given.
 */
#include "core/rl_trajectory/config.hpp"

#include <algorithm>
#include <array>

#include "base/error.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/parse_decimal.hpp"
#include "base/text/trim.hpp"

namespace nyx::rl_trajectory {
namespace {

// Trimmed of Unicode white space, ASCII letters lower-cased.
std::string setting_word(std::string_view value) { return text::ascii_lowercase(text::trim(value)); }

// Recording messages is the default: an absent value or an unrecognised word such as "maybe" gives
// true, while " NO " is trimmed and lowered to "no" and gives false.
bool include_messages_flag(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string word = setting_word(*value);
  return !(word == "0" || word == "no" || word == "off" || word == "false");
}

}  // namespace

std::optional<RlTrajectoryMode> parse_rl_trajectory_mode(std::string_view value) {
  static constexpr std::array<std::string_view, 5> kOff = {"", "0", "off", "none", "false"};
  static constexpr std::array<std::string_view, 13> kOn = {
      "1",     "on",    "rl",      "yes",     "true",     "full",      "train",
      "trace", "debug", "enabled", "compact", "training", "trajectory"};
  const std::string word = setting_word(value);
  // Whole words are compared, so "on!" matches neither list and ends as nullopt, which from_env
  // turns into an error.
  if (std::find(kOff.begin(), kOff.end(), word) != kOff.end()) return RlTrajectoryMode::Off;
  if (std::find(kOn.begin(), kOn.end(), word) != kOn.end()) return RlTrajectoryMode::On;
  return std::nullopt;
}

std::optional<RlTrajectoryConfig> RlTrajectoryConfig::from_env(const EnvLookup& env) {
  const auto mode_word = env_first(env, {"NYX_CODE_TRAJECTORY_MODE", "NYX_CODE_RL_TRAJECTORY_MODE"});
  const auto path = env_first(env, {"NYX_CODE_TRAJECTORY_PATH", "NYX_CODE_RL_TRAJECTORY_PATH"});
  // A path alone is enough to switch recording on; the mode word is needed only to turn it off or
  // to state it outright.
  if (!mode_word && !path) return std::nullopt;
  if (mode_word) {
    const auto mode = parse_rl_trajectory_mode(*mode_word);
    if (!mode) throw Error("invalid NYX_CODE_RL_TRAJECTORY_MODE: " + *mode_word);
    if (*mode == RlTrajectoryMode::Off) return std::nullopt;
  }
  // Reached without a path only when the mode word said on, because the case with neither was
  // answered above.
  if (!path) throw Error("NYX_CODE_TRAJECTORY_PATH is required when trajectory mode is on");

  RlTrajectoryConfig config;
  config.path = *path;
  config.mode = RlTrajectoryMode::On;
  if (const auto max =
          env_first(env, {"NYX_CODE_TRAJECTORY_MAX_TEXT_BYTES", "NYX_CODE_RL_TRAJECTORY_MAX_TEXT_BYTES"})) {
    // Text that does not parse falls back to 1048576, but "0" is a valid number and stays 0, which
    // cuts every non-empty text to nothing.
    config.max_text_bytes = text::parse_decimal_u64(*max).value_or(kDefaultMaxTextBytes);
  }
  config.include_messages = include_messages_flag(
      env_first(env, {"NYX_CODE_TRAJECTORY_INCLUDE_MESSAGES", "NYX_CODE_RL_TRAJECTORY_INCLUDE_MESSAGES"}));
  return config;
}

RlTrajectoryContext RlTrajectoryContext::from_env(const EnvLookup& env) {
  RlTrajectoryContext c;
  c.run_id = env_first(env, {"NYX_CODE_RL_RUN_ID", "NYX_CODE_RUN_ID", "NYX_RUN_ID"});
  c.task_id = env_first(env, {"NYX_CODE_RL_TASK_ID", "NYX_CODE_TASK_ID", "TASK_ID"});
  c.group_id = env_first(env, {"NYX_CODE_RL_GROUP_ID", "NYX_CODE_GROUP_ID"});
  c.replica_id = env_first(env, {"NYX_CODE_RL_REPLICA_ID", "NYX_CODE_REPLICA_ID"});
  c.sample_id = env_first(env, {"NYX_CODE_RL_SAMPLE_ID", "NYX_CODE_SAMPLE_ID"});
  return c;
}

// An unset identifier leaves its key out instead of writing null, so a reader has to test for the
// key's presence.
json::Value RlTrajectoryContext::to_value() const {
  json::Value out = json::Value::object();
  auto put = [&out](const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = *v;
  };
  put("group_id", group_id);
  put("replica_id", replica_id);
  put("run_id", run_id);
  put("sample_id", sample_id);
  put("task_id", task_id);
  return out;
}

}  // namespace nyx::rl_trajectory
