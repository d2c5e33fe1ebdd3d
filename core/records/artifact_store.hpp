#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::tools {

// A full text taken out of the model's view: a capped tool output or a
// compacted change text, reached by its URI.
struct ToolArtifact {
  std::string artifact_id;   // "tool-output:{tool}:{hash}"
  std::string artifact_uri;  // "nyx://tool-output/{tool}/{hash}", the store's key
  std::string tool_name;
  std::string content;
  std::uint64_t original_bytes = 0;
  std::uint64_t shown_bytes = 0;  // 0 for change texts

  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // Every member required; also an array of the six values in order.
  static ToolArtifact from_json(const json::Value& v);

  friend bool operator==(const ToolArtifact&, const ToolArtifact&) = default;
};

// The full texts of a session, bounded by count and by the sum of content
// sizes; the oldest (by insertion or replacement) go first. A handle: copies
// share one state. Thread-safe; readers get copies.
class ArtifactStore {
 public:
  static constexpr std::size_t kDefaultMaxArtifacts = 256;
  static constexpr std::size_t kDefaultMaxBytes = 16'777'216;
  static constexpr std::string_view kManifestName = "artifacts.json";

  static ArtifactStore with_limits(std::size_t max_artifacts, std::size_t max_bytes);

  // Inserts, or replaces the artifact of the same URI (which then counts as
  // the newest), then evicts the oldest until both limits hold; an artifact
  // alone above max_bytes leaves the store empty.
  void put(ToolArtifact artifact) const;
  // By URI (not by id).
  std::optional<ToolArtifact> get(std::string_view uri) const;
  // Oldest first.
  std::vector<ToolArtifact> ordered_artifacts() const;
  std::vector<ToolArtifact> artifacts() const { return ordered_artifacts(); }

  std::size_t max_artifacts() const { return max_artifacts_; }
  std::size_t max_bytes() const { return max_bytes_; }
  std::size_t total_bytes() const;

  // Writes {"artifacts": [...]} pretty-printed to "artifacts.json" in `dir`
  // (made with its parents), replacing the file atomically. Throws
  // nyx::Error "failed to create artifact directory '{}'" or "failed to
  // write artifact manifest '{}'" over the cause.
  void save_to_dir(const std::filesystem::path& dir) const;
  // A store with the default limits holding the file's artifacts in order
  // (only the newest part of a longer list); an empty one when there is no
  // file. Throws nyx::Error "failed to read artifact manifest '{}'" or
  // "failed to parse artifact store snapshot" over the cause.
  static ArtifactStore load_from_dir(const std::filesystem::path& dir);

 private:
  struct State;
  ArtifactStore(std::size_t max_artifacts, std::size_t max_bytes);

  std::shared_ptr<State> state_;
  std::size_t max_artifacts_;
  std::size_t max_bytes_;
};

}  // namespace nyx::tools
