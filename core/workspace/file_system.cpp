/*
 * Counts the bytes and lines that a text write reports.
 */
#include "core/workspace/file_system.hpp"

#include <algorithm>

namespace nyx::workspace {

WorkspaceWriteOutcome WorkspaceWriteOutcome::of(std::string_view content) {
  std::uint64_t lines = static_cast<std::uint64_t>(std::count(content.begin(), content.end(), '\n'));
  // Text after the last line feed is one more line.
  if (!content.empty() && content.back() != '\n') ++lines;
  return {content.size(), lines};
}

}  // namespace nyx::workspace
