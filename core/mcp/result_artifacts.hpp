#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"
#include "core/tools/tool_context.hpp"

// Images and resource blobs of MCP tool results, decoded within budgets and
// kept as private files named by their digest, one directory per session
// and tool, trimmed to the newest 64 files and 128 MiB.
namespace nyx::mcp {

inline constexpr std::uint64_t kMaxArtifactItemBytes = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kMaxArtifactCallBytes = std::uint64_t{32} << 20;
inline constexpr std::size_t kMaxArtifactBase64Bytes = 22'369'628;
inline constexpr std::size_t kMaxArtifactFiles = 64;
inline constexpr std::uint64_t kMaxArtifactDirectoryBytes = std::uint64_t{128} << 20;

struct MaterializedArtifact {
  std::filesystem::path path;
  std::string media_type;
  std::string sha256;
  std::uint64_t size = 0;

  // {"kind", "mediaType", "path", "sha256", "size", "sourceUri"}.
  json::Value value(std::string_view kind, std::optional<std::string> source_uri) const;
};

// Decodes strict base64, adding to the call's running total.
std::string decode_bounded(std::string_view base64, std::uint64_t& decoded_total);

std::string sanitize_segment(std::string_view text);
std::string extension_for_media_type(std::string_view media_type);
// The user's cache directory, else a per-user directory under the system's
// temporary directory, then "nyx-code/mcp-artifacts".
std::filesystem::path artifact_root();

void verify_existing_artifact(const std::filesystem::path& path, std::uint64_t size,
                              const std::string& sha256);
// Writes under a temporary name and links it into place, so the final name
// never shows a partial file.
void write_private_file(const std::filesystem::path& path, std::string_view bytes, const std::string& sha256);
void prune_artifact_directory(const std::filesystem::path& directory, const std::filesystem::path& keep);

// Blocking steps run on the runtime's blocking pool.
boost::asio::awaitable<MaterializedArtifact> materialize_artifact(std::string tool_name,
                                                                  std::string media_type, std::string bytes,
                                                                  tools::ToolContext context);

}  // namespace nyx::mcp
