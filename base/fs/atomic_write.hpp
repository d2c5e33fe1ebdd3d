#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace nyx::fs {

// Whether a replacement must survive a power loss (synced) or only a crash
// of the process (unsynced: no fsync, for cheap bookkeeping rewrites).
enum class Durability { synced, unsynced };

// Replaces the file at `path` with `data` so that a reader, or the disk after
// a crash, sees the old content or the new, never a mix: the bytes go to a
// new temporary file beside the target (temp_file_name), are
// synced, and the temporary is renamed over the target; then the directory is
// synced. The temporary is removed on any failure; one left by a killed
// process is found again by remove_stale_temp_files. A new file gets the usual mode (0666 less the
// umask); a replaced one keeps its permission bits. With `mode`, the file has
// exactly that mode whether new or replaced, and no other user can open the
// temporary while it is written. A symbolic link at `path` is itself replaced
// by the new file; the temporary is never opened through one.
//
// Throws nyx::Error: "Failed to write {path}: {os error}" (also when the
// temporary cannot be made), "Failed to sync {path}: ...", "Failed to replace
// {path}: ..." and, after the rename, "Failed to sync directory {dir}: ...".
// With Durability::unsynced the syncs are left out; the rename still makes
// the replacement whole or absent.
void write_file_atomic(const std::filesystem::path& path, std::string_view data,
                       Durability durability = Durability::synced, std::optional<mode_t> mode = std::nullopt);

}  // namespace nyx::fs
