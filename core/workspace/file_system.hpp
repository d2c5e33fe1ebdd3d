#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/workspace/workspace_path.hpp"

// File access of a workspace. Operations throw WorkspaceError.
namespace nyx::workspace {

enum class WorkspaceEntryKind : std::uint8_t { File = 0, Directory = 1, Symlink = 2, Unknown = 3 };

struct WorkspaceDirEntry {
  std::string name;  // the entry's own name, invalid UTF-8 replaced
  std::uint64_t size = 0;
  WorkspaceEntryKind kind = WorkspaceEntryKind::Unknown;

  friend bool operator==(const WorkspaceDirEntry&, const WorkspaceDirEntry&) = default;
};

struct WorkspaceWriteOutcome {
  std::uint64_t bytes_written = 0;
  std::uint64_t line_count = 0;

  // Lines separated by line feeds, a final line feed starting no further line:
  // "" 0, "x" 1, "x\n" 1, "x\n\n" 2, "x\ny" 2.
  static WorkspaceWriteOutcome of(std::string_view content);
  friend bool operator==(const WorkspaceWriteOutcome&, const WorkspaceWriteOutcome&) = default;
};

class WorkspaceFileSystem {
 public:
  virtual ~WorkspaceFileSystem() = default;
  virtual boost::asio::awaitable<std::string> read_text(WorkspacePath path) = 0;
  // Replaces or creates the file.
  virtual boost::asio::awaitable<WorkspaceWriteOutcome> write_text(WorkspacePath path,
                                                                   std::string content) = 0;
  // In the backend's order; nothing is sorted.
  virtual boost::asio::awaitable<std::vector<WorkspaceDirEntry>> list_dir(WorkspacePath path) = 0;
};

// Versioned files, where a backend can detect concurrent writers. A version is
// opaque: callers only pass it back.
class WorkspaceFileSystemExt {
 public:
  virtual ~WorkspaceFileSystemExt() = default;
  // (content, version)
  virtual boost::asio::awaitable<std::pair<std::string, std::string>> read_text_with_version(
      WorkspacePath path) = 0;
  // Writes only while the stored version still equals `expected_version`;
  // otherwise throws WorkspaceError VersionConflict.
  virtual boost::asio::awaitable<WorkspaceWriteOutcome> write_text_if_version(
      WorkspacePath path, std::string content, std::string expected_version) = 0;
};

}  // namespace nyx::workspace
