/*
 * Finds where a key's record sits in the older file layout: the key is flattened to one name
 * first, then names that could not stand for a single record are refused.
 */
#include "core/store/legacy_layout.hpp"

#include "base/fs/flattened_name.hpp"

namespace nyx::store {

std::string legacy_safe_id(std::string_view key) { return fs::flattened_name(key); }

std::optional<std::filesystem::path> legacy_path(const std::filesystem::path& dir, std::string_view kind,
                                                 std::string_view key) {
  const std::string name = legacy_safe_id(key);
  if (name.empty() || name == "." || name.find('\0') != std::string::npos) return std::nullopt;
  // Artifacts are a directory, so no ".json" is added: "a/b" gives dir/artifacts/a_b, while kind
  // "runs" gives dir/runs/a_b.json.
  if (kind == "artifacts") return dir / "artifacts" / name;
  if (kind.empty()) return dir / (name + ".json");
  return dir / kind / (name + ".json");
}

}  // namespace nyx::store
