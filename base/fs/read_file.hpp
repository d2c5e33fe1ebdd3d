#pragma once

#include <filesystem>
#include <string>

namespace nyx::fs {

// The whole file as bytes. Throws nyx::Error "Failed to read {path}: {os
// error}" (a missing file included).
std::string read_file(const std::filesystem::path& path);

// The whole file, which must be well-formed UTF-8 (no overlong forms,
// surrogates or values above U+10FFFF); otherwise throws nyx::Error "Failed to
// read {path}: stream did not contain valid UTF-8".
std::string read_text_file(const std::filesystem::path& path);

// The same from a descriptor already open for reading (left open), the
// errors naming `path`.
std::string read_file(int fd, const std::filesystem::path& path);
std::string read_text_file(int fd, const std::filesystem::path& path);

}  // namespace nyx::fs
