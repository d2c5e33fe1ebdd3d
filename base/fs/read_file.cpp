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

[[noreturn]] void fail(std::string_view name, const std::string& cause) {
  throw Error("Failed to read " + std::string(name), Error(cause));
}

// Reads to the end, or fails once more than `max_bytes` arrived. `size`
// (0: unknown) is only a hint: the file may grow or shrink while we read.
// One byte past it lets the read that meets the end show it, so a read that
// stops short right at `size` is taken for the end without asking once more.
std::string read_to_end(int fd, std::size_t size, std::size_t max_bytes, std::string_view name) {
  // One byte past the limit shows that it was passed.
  const std::size_t ceiling = max_bytes == kNoReadLimit ? max_bytes : max_bytes + 1;
  std::string out(std::min(size > 0 ? size + 1 : std::size_t{4096}, ceiling), '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(std::min(out.size() * 2, ceiling));
    const std::size_t wanted = out.size() - used;
    const ssize_t n = ::read(fd, out.data() + used, wanted);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(name, os_error_text(errno));
    }
    used += static_cast<std::size_t>(n);
    if (used > max_bytes) {
      throw FileTooLarge("Failed to read " + std::string(name),
                         Error("file is larger than " + std::to_string(max_bytes) + " bytes"));
    }
    if (size > 0 && used == size && static_cast<std::size_t>(n) < wanted) break;
  }
  out.resize(used);
  return out;
}

std::string checked_text(std::string content, std::string_view name) {
  if (!text::is_valid_utf8(content)) fail(name, "stream did not contain valid UTF-8");
  return content;
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path.native(), os_error_text(errno));
  const UniqueFd owned(fd);
  return read_file(fd, path);
}

std::string read_file(int fd, const std::filesystem::path& path, std::size_t max_bytes) {
  struct stat st {};
  const std::size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return read_to_end(fd, size, max_bytes, path.native());
}

std::string read_file(int fd, std::size_t size, std::string_view name, std::size_t max_bytes) {
  return read_to_end(fd, size, max_bytes, name);
}

std::string read_text_file(const std::filesystem::path& path) {
  return checked_text(read_file(path), path.native());
}

std::string read_text_file(int fd, const std::filesystem::path& path, std::size_t max_bytes) {
  return checked_text(read_file(fd, path, max_bytes), path.native());
}

std::string read_text_file(int fd, std::size_t size, std::string_view name, std::size_t max_bytes) {
  return checked_text(read_to_end(fd, size, max_bytes, name), name);
}

}  // namespace nyx::fs
