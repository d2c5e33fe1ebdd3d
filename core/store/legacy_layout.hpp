#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nyx::store {

// The older file store layout, still read and deleted but never written:
// documents directly in the store directory, named by a sanitised key.
// "/" and "\" become "_", then each ".." (from the left, no overlaps) "_":
// "a/b" -> "a_b", "../x" -> "__x", "a...b" -> "a_.b".
std::string legacy_safe_id(std::string_view key);

// The legacy path of a key's record of one kind ("" for the session document
// at the top, "artifacts" for the artifact directory, "runs", "traces", ...),
// or nothing when the key has no legacy counterpart: the names "" and "."
// would stand for a whole directory (artifacts/.) rather than one session,
// and a name holding NUL would be cut there by the system.
std::optional<std::filesystem::path> legacy_path(const std::filesystem::path& dir, std::string_view kind,
                                                 std::string_view key);

}  // namespace nyx::store
