#pragma once

#include <sys/types.h>

#include <filesystem>

namespace nyx::fs {

// Creates `dir` and every missing parent with `mode` (less the umask). An
// existing directory is fine; an existing non-directory fails. Throws
// nyx::Error "Failed to create directory {dir}: {os error}".
void create_dir_all(const std::filesystem::path& dir, mode_t mode = 0777);

}  // namespace nyx::fs
