#include "base/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/temp_file_name.hpp"
#include "base/fs/write_all.hpp"

namespace nyx::fs {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p, int err) {
  throw Error(what + " " + p.string(), Error(os_error_text(err)));
}

// The temporary beside the target.
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  return target.parent_path() / temp_name_for(target.filename().string());
}

// Removes the temporary unless released; closes it if still open.
class TempFile {
 public:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!released_) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  int close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  void release() { released_ = true; }

 private:
  std::filesystem::path path_;
  int fd_;
  bool released_ = false;
};

void sync_directory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("Failed to sync directory", dir, errno);
  const int err = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  // Some file systems cannot sync a directory; the rename stands all the same.
  if (err != 0 && err != EINVAL) fail("Failed to sync directory", dir, err);
}

}  // namespace

void write_file_atomic(const std::filesystem::path& path, std::string_view data, Durability durability,
                       std::optional<mode_t> mode) {
  const bool sync = durability == Durability::synced;
  const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  struct stat existing {};
  const bool replacing = ::stat(path.c_str(), &existing) == 0;

  auto temp_path = temp_path_for(path);
  // The name is unique (time, pid, counter): one that exists was planted, so
  // it is refused rather than followed or truncated.
  int fd =
      ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode.value_or(0666));
  if (fd < 0) fail("Failed to write", path, errno);
  TempFile temp(std::move(temp_path), fd);

  if (mode) {
    // Exactly this mode, whatever the umask or the mode of the file replaced.
    if (::fchmod(temp.fd(), *mode) != 0) fail("Failed to write", path, errno);
  } else if (replacing && ::fchmod(temp.fd(), existing.st_mode & 07777) != 0) {
    fail("Failed to write", path, errno);
  }
  if (int err = write_all(temp.fd(), data)) fail("Failed to write", path, err);
  if (sync && ::fsync(temp.fd()) != 0) fail("Failed to sync", path, errno);
  if (int err = temp.close()) fail("Failed to write", path, err);
  if (::rename(temp.path().c_str(), path.c_str()) != 0) fail("Failed to replace", path, errno);
  temp.release();
  if (sync) sync_directory(dir);
}

}  // namespace nyx::fs
