#include "base/fs/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/unique_fd.hpp"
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
  const UniqueFd owned(fd);
  return read_file(fd, path);
}

std::string read_file(int fd, const std::filesystem::path& path, std::size_t max_bytes) {
  // One byte past the limit shows that it was passed.
  const std::size_t ceiling = max_bytes == kNoReadLimit ? max_bytes : max_bytes + 1;
  struct stat st {};
  // The size is only a hint: the file may grow or shrink while we read. One
  // byte past it lets the read that meets the end show it.
  std::size_t capacity = 4096;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) capacity = static_cast<std::size_t>(st.st_size) + 1;
  std::string out(std::min(capacity, ceiling), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(std::min(out.size() * 2, ceiling));
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, os_error_text(errno));
    }
    used += static_cast<std::size_t>(n);
    if (used > max_bytes) {
      throw FileTooLarge("Failed to read " + path.string(),
                         Error("file is larger than " + std::to_string(max_bytes) + " bytes"));
    }
  }
  out.resize(used);
  return out;
}

std::string read_text_file(const std::filesystem::path& path) {
  std::string content = read_file(path);
  if (!text::is_valid_utf8(content)) fail(path, "stream did not contain valid UTF-8");
  return content;
}

std::string read_text_file(int fd, const std::filesystem::path& path, std::size_t max_bytes) {
  std::string content = read_file(fd, path, max_bytes);
  if (!text::is_valid_utf8(content)) fail(path, "stream did not contain valid UTF-8");
  return content;
}

}  // namespace nyx::fs
