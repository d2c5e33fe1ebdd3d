/*
 * Cuts oversized tool output to a cap and describes the full text by an id.
 * truncate_tool_output_with_artifact picks the cut, has tool_output_artifact derive the reference
 * from a hash of tool and content, and adds a notice with its URI; truncate_tool_output_unkept
 * makes the same cut without a reference. Nothing is stored here: the caller gets the reference
 * and can put it into metadata with the merge function.
 */
#include "core/tools/tool_output_artifact.hpp"

#include <cstdio>

#include "base/encoding/hasher.hpp"
#include "base/text/char_boundary.hpp"

namespace nyx::tools {
namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so testing the top two bits counts characters.
// é is 0xC3 0xA9: the first byte yields one underscore, the second none.
bool is_lead_byte(unsigned char c) { return (c & 0xC0) != 0x80; }

// One "_" per character outside [A-Za-z0-9_-], whatever its encoded length.
std::string sanitize_tool_name(std::string_view tool) {
  std::string out;
  out.reserve(tool.size());
  for (unsigned char c : tool) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (kept) {
      out += static_cast<char>(c);
    } else if (is_lead_byte(c)) {
      out += '_';
    }
  }
  return out;
}

}  // namespace

// Equal tool and content give an equal id. Field order, the length and the final byte all enter
// the hash, so changing one changes the ids. The raw name goes in, so a.b and a:b hash different
// input though both are shown as a_b.
std::uint64_t tool_output_hash(std::string_view tool, std::string_view content) {
  encoding::Hasher h;
  h.write_str(tool);
  h.write_usize(content.size());
  h.write(content);
  h.write_u8(0xFF);
  return h.finish();
}

ToolOutputArtifact tool_output_artifact(std::string_view tool, std::string_view content,
                                        std::uint64_t shown_bytes) {
  // Sixteen digits and the terminating null; the zero padding in the format keeps the width fixed.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(tool_output_hash(tool, content)));
  const std::string name = sanitize_tool_name(tool);
  ToolOutputArtifact a;
  a.artifact_id = "tool-output:" + name + ":" + hex;
  a.artifact_uri = "nyx://tool-output/" + name + "/" + hex;
  a.original_bytes = content.size();
  a.shown_bytes = shown_bytes;
  return a;
}

namespace {

// The first bytes of `output` up to the cap and the notice, with `where`
// telling what became of the rest.
std::string capped_with_notice(std::string_view output, std::size_t cut, std::string_view where) {
  std::string shown;
  shown.reserve(cut + 256);
  shown.append(output.substr(0, cut));
  shown += "\n\n[tool output truncated: showing the first ";
  shown += std::to_string(cut);
  shown += " of ";
  shown += std::to_string(output.size());
  shown += " bytes. ";
  shown += where;
  shown += ". Use narrower arguments such as offset/limit or filtering when possible.]";
  return shown;
}

}  // namespace

std::pair<std::string, std::optional<ToolOutputArtifact>> truncate_tool_output_with_artifact(
    std::string_view tool, std::string_view output) {
  if (output.size() <= kToolOutputCapBytes) return {std::string(output), std::nullopt};
  // Backs up to a character boundary: if the cap falls inside a two-byte character, cut is the cap
  // minus one. The text returned can exceed the cap, since the notice comes on top.
  const std::size_t cut = text::floor_char_boundary(output, kToolOutputCapBytes);
  auto artifact = tool_output_artifact(tool, output, cut);
  std::string shown = capped_with_notice(output, cut, "Full output artifact: " + artifact.artifact_uri);
  return {std::move(shown), std::move(artifact)};
}

std::string truncate_tool_output_unkept(std::string_view output) {
  if (output.size() <= kToolOutputCapBytes) return std::string(output);
  const std::size_t cut = text::floor_char_boundary(output, kToolOutputCapBytes);
  return capped_with_notice(output, cut, "The full output was too large to keep");
}

json::Value merge_tool_output_artifact_metadata(std::optional<json::Value> metadata,
                                                const ToolOutputArtifact& artifact) {
  json::Value reference = json::Value::object();
  reference["artifact_id"] = artifact.artifact_id;
  reference["artifact_uri"] = artifact.artifact_uri;
  reference["original_bytes"] = artifact.original_bytes;
  reference["shown_bytes"] = artifact.shown_bytes;
  // An object keeps its fields, except that an existing artifact entry is replaced. Other metadata
  // is kept whole: "text" gives an object with artifact and a previous_metadata of "text".
  if (metadata && metadata->is_object()) {
    (*metadata)["artifact"] = std::move(reference);
    return std::move(*metadata);
  }
  json::Value out = json::Value::object();
  out["artifact"] = std::move(reference);
  if (metadata) out["previous_metadata"] = std::move(*metadata);
  return out;
}

}  // namespace nyx::tools
