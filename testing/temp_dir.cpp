/*
 * Creates a uniquely named directory, reads and writes files below it, and deletes the tree on
 * destruction. path_ also marks ownership: it is empty after a move, which tells the destructor to
 * do nothing.
 */
#include "testing/temp_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/error.hpp"

namespace nyx::testing {

TempDir::TempDir(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp() replaces the six X in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw Error("Failed to create a temporary directory: " + std::string(std::strerror(errno)));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // The error_code overloads are used here because an exception leaving a destructor would end the
  // program.
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are passed over, as permissions() would follow them out of the tree. A directory is
    // opened up before increment() steps into it.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  // The iterator does not visit the root itself.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
  std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Tested after close(), so a failure in the final flush is caught too.
  if (!out) throw Error("Failed to write " + full.string());
  return full;
}

std::string TempDir::read(const std::filesystem::path& relative) const {
  std::filesystem::path full = path_ / relative;
  std::ifstream in(full, std::ios::binary);
  if (!in) throw Error("Failed to read " + full.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace nyx::testing
