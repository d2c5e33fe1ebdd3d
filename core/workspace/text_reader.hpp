#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/workspace/workspace_path.hpp"

namespace nyx::workspace {

// A window of lines of a text file.
struct WorkspaceTextRange {
  std::vector<std::string> lines;            // without their "\n" or "\r\n"
  std::optional<std::uint64_t> next_offset;  // present exactly when lines follow the window
  std::optional<std::uint64_t> total_lines;  // present exactly when the end of the file was reached
  bool eof = false;

  friend bool operator==(const WorkspaceTextRange&, const WorkspaceTextRange&) = default;
};

class WorkspaceTextReader {
 public:
  virtual ~WorkspaceTextReader() = default;
  // At most `limit` lines from the zero-based line `offset`. Throws WorkspaceError.
  virtual boost::asio::awaitable<WorkspaceTextRange> read_text_range(WorkspacePath path, std::uint64_t offset,
                                                                     std::uint64_t limit) = 0;
};

}  // namespace nyx::workspace
