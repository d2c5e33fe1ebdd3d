#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/value.hpp"

namespace nyx::tools {

// The most bytes of a tool's text the model sees from one call.
inline constexpr std::size_t kToolOutputCapBytes = 102'400;

// The reference to a text kept whole in the artifact store.
struct ToolOutputArtifact {
  std::string artifact_id;   // "tool-output:{tool}:{hash:016x}"
  std::string artifact_uri;  // "nyx://tool-output/{tool}/{hash:016x}"
  std::uint64_t original_bytes = 0;
  std::uint64_t shown_bytes = 0;  // 0 for change texts

  friend bool operator==(const ToolOutputArtifact&, const ToolOutputArtifact&) = default;
};

// The content hash: SipHash-1-3 (zero keys) over the tool text, 0xFF, the
// content's length (8 bytes, little-endian), the content, 0xFF. Stored ids
// depend on it bit for bit.
std::uint64_t tool_output_hash(std::string_view tool, std::string_view content);

// The reference of `content` produced by `tool`. In the texts the tool name
// has every character other than [A-Za-z0-9_-] replaced by one "_"; the
// hash is over the name as given.
ToolOutputArtifact tool_output_artifact(std::string_view tool, std::string_view content,
                                        std::uint64_t shown_bytes);

// Up to the cap: the output as it is and no artifact. Beyond it: the first
// 102,400 bytes (fewer, to end on a character boundary) followed by the
// notice naming the artifact, and the artifact's reference.
std::pair<std::string, std::optional<ToolOutputArtifact>> truncate_tool_output_with_artifact(
    std::string_view tool, std::string_view output);

// The same cut for an output too large for the artifact store: the notice
// says the full output could not be kept instead of naming an artifact that
// does not exist.
std::string truncate_tool_output_unkept(std::string_view output);

// The metadata with "artifact": {"artifact_id", "artifact_uri",
// "original_bytes", "shown_bytes"}; metadata that is not an object (null
// included) moves to "previous_metadata".
json::Value merge_tool_output_artifact_metadata(std::optional<json::Value> metadata,
                                                const ToolOutputArtifact& artifact);

}  // namespace nyx::tools
