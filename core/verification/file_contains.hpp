#pragma once

#include <filesystem>
#include <string_view>

namespace nyx::verification {

// Whether the file can be read whole as UTF-8 text that holds `needle`. A
// missing, unreadable or non-UTF-8 file gives false.
bool file_contains(const std::filesystem::path& path, std::string_view needle);

// Whether a regular file stands at `path` (following links); any failure to
// look gives false.
bool is_file(const std::filesystem::path& path);

}  // namespace nyx::verification
