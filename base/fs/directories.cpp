#include "base/fs/directories.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"

namespace nyx::fs {

namespace {

bool is_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns 0 or the errno of the failure.
int make_all(const std::filesystem::path& dir, mode_t mode) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err == EEXIST) return is_dir(dir) ? 0 : EEXIST;
  if (err != ENOENT) return err;
  const auto parent = dir.parent_path();
  if (parent == dir) return err;
  if (int e = make_all(parent, mode)) return e;
  if (::mkdir(dir.c_str(), mode) == 0) return 0;
  err = errno;
  // Someone else may have made it in the meantime.
  if (err == EEXIST && is_dir(dir)) return 0;
  return err;
}

}  // namespace

void create_dir_all(const std::filesystem::path& dir, mode_t mode) {
  // "a/b/" names the same directory as "a/b"; drop the empty last part so the
  // walk up the parents starts at "a/b".
  auto target = dir;
  if (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  if (int err = make_all(target, mode)) {
    throw Error("Failed to create directory " + dir.string(), Error(os_error_text(err)));
  }
}

}  // namespace nyx::fs
