#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/tools/confined_root.hpp"

namespace nyx::verification {

// Where the module's log lines go.
inline constexpr std::string_view kVerificationLogTarget = "nyx_code_core::verification";

// Project files past this size are left unread: they give no preset content.
inline constexpr std::size_t kMaxProjectFileBytes = std::size_t{1} << 20;

// The project files at the root of a workspace, each looked up beneath one
// descriptor of the root: links are followed while they stay inside, and one
// leading out counts as no file at all. Nothing is checked by name and then
// reopened. A root that cannot be opened has no files. Never fails.
class ProjectFiles {
 public:
  explicit ProjectFiles(const std::filesystem::path& root);

  // Whether a regular file is at `rel`.
  bool is_file(std::string_view rel) const;
  // Whether a directory is at `rel`.
  bool is_dir(std::string_view rel) const;

  struct Text {
    bool present = false;             // a regular file is there
    std::optional<std::string> text;  // its content, if UTF-8 and within kMaxProjectFileBytes
  };
  // The file at `rel` read through one descriptor, never blocking on a FIFO.
  Text read(std::string_view rel) const;

 private:
  bool has(std::string_view rel, mode_t type) const;

  std::optional<common::tools::ConfinedRoot> root_;
  std::string canonical_;  // of the root; empty: absolute link targets refused
};

// Whether `text` was read and holds `needle`.
bool file_contains(const ProjectFiles::Text& text, std::string_view needle);

}  // namespace nyx::verification
