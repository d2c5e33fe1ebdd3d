#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace nyx::fs {

// Removes from `dir` the temporary files that write_file_atomic left behind
// when its process died mid-write: names it makes (see temp_file_name) whose
// writer pid no longer exists. With a `target` name, only that target's
// temporaries are looked at. A live writer's file, this process's own and
// anything the system does not let us check stay. Best effort: failures to
// list or remove are ignored. Returns the number of files removed.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::string_view target = {});

}  // namespace nyx::fs
