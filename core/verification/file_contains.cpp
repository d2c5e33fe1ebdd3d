/*
 * Answers yes-or-no questions about files, turning failures into false so that callers need no
 * error handling.
 */
#include "core/verification/file_contains.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "base/fs/read_file.hpp"

namespace nyx::verification {

bool file_contains(const std::filesystem::path& path, std::string_view needle) {
  std::string text;
  try {
    text = fs::read_text_file(path);
  } catch (const std::exception&) {
    return false;
  }
  // An empty needle is found in any readable text, even an empty one.
  return text.find(needle) != std::string::npos;
}

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports file system failures through ec instead of throwing.
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace nyx::verification
