#include "base/fs/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/text/utf8.hpp"

namespace nyx::fs {

namespace {

[[noreturn]] void fail(const std::filesystem::path& p, const std::string& cause) {
  throw Error("Failed to read " + p.string(), Error(cause));
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, os_error_text(errno));
  std::string out;
  struct stat st {};
  // The size is only a hint: the file may grow or shrink while we read.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      fail(path, os_error_text(err));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string read_text_file(const std::filesystem::path& path) {
  std::string content = read_file(path);
  if (!text::is_valid_utf8(content)) fail(path, "stream did not contain valid UTF-8");
  return content;
}

}  // namespace nyx::fs
