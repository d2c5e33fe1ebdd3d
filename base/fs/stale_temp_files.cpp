/*
 * Matches each directory entry by name first, then probes the writer's pid with signal 0, and
 * unlinks only what passes both and is a regular file. A missing directory sets `ec`, so the loop
 * body never runs and the count stays 0.
 */
#include "base/fs/stale_temp_files.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/fs/temp_file_name.hpp"

namespace nyx::fs {

namespace {

// Only a definite "no such process" counts as gone: EPERM means a live
// process of another user.
bool writer_is_gone(pid_t pid) {
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::size_t remove_stale_temp_files(const std::filesystem::path& dir, std::string_view target) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto origin = temp_file_origin(name);
    if (!origin || (!target.empty() && origin->target != target) || !writer_is_gone(origin->writer)) continue;
    std::error_code symlink_ec;
    // is_regular_file follows links, so a link to a regular file needs the second test to be
    // skipped.
    if (!it->is_regular_file(symlink_ec) || it->is_symlink(symlink_ec)) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace nyx::fs
