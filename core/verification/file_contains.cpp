#include "core/verification/file_contains.hpp"

#include <exception>
#include <string>

#include "base/fs/read_file.hpp"

namespace nyx::verification {

bool file_contains(const std::filesystem::path& path, std::string_view needle) {
  std::string text;
  try {
    text = fs::read_text_file(path);
  } catch (const std::exception&) {
    return false;
  }
  return text.find(needle) != std::string::npos;
}

}  // namespace nyx::verification
