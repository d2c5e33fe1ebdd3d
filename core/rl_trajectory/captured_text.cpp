/*
 * Records the size and digest of a text before any cut, then stores either the whole text or a
 * prefix within the configured limit.
 */
#include "core/rl_trajectory/captured_text.hpp"

#include <algorithm>

#include "base/encoding/sha256.hpp"
#include "base/text/char_boundary.hpp"

namespace nyx::rl_trajectory {

json::Value CapturedText::to_value() const {
  return json::Value{{"byte_len", byte_len}, {"sha256", sha256}, {"text", text}, {"truncated", truncated}};
}

CapturedText capture_text(const RlTrajectoryConfig& config, std::string_view text) {
  CapturedText out;
  out.byte_len = text.size();
  out.sha256 = encoding::sha256_hex(text);
  // A text exactly at the limit stays whole. Past this test the limit is below text.size(), so the
  // cast to size_t loses nothing.
  if (text.size() <= config.max_text_bytes) {
    out.text = std::string(text);
    return out;
  }
  out.truncated = true;
  out.text = std::string(text::truncate_to_bytes(text, static_cast<std::size_t>(config.max_text_bytes)));
  return out;
}

}  // namespace nyx::rl_trajectory
