#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace nyx::fs {

// The whole file as bytes. Throws nyx::Error "Failed to read {path}: {os
// error}" (a missing file included).
std::string read_file(const std::filesystem::path& path);

// The whole file, which must be well-formed UTF-8 (no overlong forms,
// surrogates or values above U+10FFFF); otherwise throws nyx::Error "Failed to
// read {path}: stream did not contain valid UTF-8".
std::string read_text_file(const std::filesystem::path& path);

// A file with more than the allowed bytes: "Failed to read {path}: file is
// larger than {max} bytes".
class FileTooLarge : public Error {
 public:
  using Error::Error;
};

inline constexpr std::size_t kNoReadLimit = std::numeric_limits<std::size_t>::max();

// The same from a descriptor already open for reading (left open), the
// errors naming `path`. Reading stops with FileTooLarge once more than
// `max_bytes` arrive, so a huge file is never held whole.
std::string read_file(int fd, const std::filesystem::path& path, std::size_t max_bytes = kNoReadLimit);
std::string read_text_file(int fd, const std::filesystem::path& path, std::size_t max_bytes = kNoReadLimit);

// The same for a file whose size a stat of `fd` just gave (0: unknown), so
// that no second stat is made; a read that ends right at that size is taken
// for the end. The errors name `name`, the file's path as text.
std::string read_file(int fd, std::size_t size, std::string_view name, std::size_t max_bytes = kNoReadLimit);
std::string read_text_file(int fd, std::size_t size, std::string_view name,
                           std::size_t max_bytes = kNoReadLimit);

}  // namespace nyx::fs
