/*
 * Looks up project files relative to one descriptor of the root, opened in the constructor. The
 * type checks and read() pass the same link policy and canonical path, so they agree on which
 * names exist. Failures turn into "no file" or "no text".
 */
#include "core/verification/project_files.hpp"

#include <sys/stat.h>

#include <exception>
#include <string>

#include "base/fs/read_file.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/log.hpp"
#include "common/tools/open_beneath.hpp"

namespace nyx::verification {
namespace {

using common::tools::LinkPolicy;

}  // namespace

ProjectFiles::ProjectFiles(const std::filesystem::path& root) {
  try {
    root_.emplace(root);
  } catch (const std::exception&) {
    // root_ stays empty, which has() and read() test before they use the descriptor.
    return;
  }
  // Without /proc the canonical path is unknown; links with absolute targets
  // are then refused, which only ever hides files.
  canonical_ = common::tools::ConfinedRoot::path_of(root_->fd()).value_or("");
}

bool ProjectFiles::is_file(std::string_view rel) const { return has(rel, S_IFREG); }

bool ProjectFiles::is_dir(std::string_view rel) const { return has(rel, S_IFDIR); }

bool ProjectFiles::has(std::string_view rel, mode_t type) const {
  struct stat st {};
  return root_ &&
         common::tools::stat_beneath(root_->fd(), rel, st, true, LinkPolicy::FollowInside, canonical_) == 0 &&
         (st.st_mode & S_IFMT) == type;
}

ProjectFiles::Text ProjectFiles::read(std::string_view rel) const {
  Text out;
  if (!root_) return out;
  const int fd = common::tools::open_regular_beneath(root_->fd(), rel, LinkPolicy::FollowInside, canonical_);
  if (fd < 0) return out;
  fs::UniqueFd file(fd);
  // Set before reading, so a file that is too large or not UTF-8 still counts as present.
  out.present = true;
  const std::string path = root_->display(rel);
  try {
    out.text = fs::read_text_file(file.get(), path, kMaxProjectFileBytes);
  } catch (const fs::FileTooLarge&) {
    NYX_LOG(Warn, kVerificationLogTarget, "Project file too large, not read", {"path", path},
            {"max_bytes", kMaxProjectFileBytes});
  } catch (const std::exception&) {
    // Unreadable or not UTF-8: present, with nothing to match.
  }
  return out;
}

bool file_contains(const ProjectFiles::Text& text, std::string_view needle) {
  return text.text && text.text->find(needle) != std::string::npos;
}

}  // namespace nyx::verification
