#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "core/rl_trajectory/config.hpp"

namespace nyx::rl_trajectory {

// A text as a trajectory line holds it: length and digest of the whole text,
// so a reader can tell a cut and match texts across lines, and the text
// itself, cut to the configured maximum on a character boundary.
struct CapturedText {
  std::uint64_t byte_len = 0;
  std::string sha256;  // 64 lower-case hex digits over all bytes
  bool truncated = false;
  std::string text;

  // {"byte_len", "sha256", "text", "truncated"}.
  json::Value to_value() const;

  friend bool operator==(const CapturedText&, const CapturedText&) = default;
};

// Hashes the whole text and keeps its longest prefix of at most
// config.max_text_bytes bytes that does not split a character.
CapturedText capture_text(const RlTrajectoryConfig& config, std::string_view text);

}  // namespace nyx::rl_trajectory
