#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/workspace/workspace_path.hpp"

namespace nyx::workspace {

struct WorkspaceGlobRequest {
  std::string path = ".";  // base directory
  std::string pattern;     // relative to `path`; checked with the label "glob pattern"
};

struct WorkspaceGlobResult {
  std::vector<WorkspacePath> paths;  // sorted by their text, byte by byte
};

struct WorkspaceGrepRequest {
  std::string path;                 // directory or file to search
  std::string pattern;              // regular expression, matched per line
  std::optional<std::string> glob;  // file filter; checked with the label "grep glob filter"
  std::uint64_t context_lines = 0;
  // Compared with the output length before each match; once exceeded the
  // search stops and is marked truncated. Context lines count too: those
  // that do not fit are left out, and the outcome is marked truncated.
  std::uint64_t max_output_bytes = 0;
  bool case_insensitive = false;
};

struct WorkspaceGrepOutcome {
  std::string output;  // file paths in it have their control characters escaped
  std::uint64_t match_count = 0;
  std::uint64_t file_count = 0;
  bool truncated = false;
  // Files with reported matches in order of their first match; only from grep_with_sources.
  std::optional<std::vector<WorkspacePath>> sources;
};

// Throws nyx::Error (which may be a WorkspaceError).
class WorkspaceSearch {
 public:
  virtual ~WorkspaceSearch() = default;
  virtual boost::asio::awaitable<WorkspaceGlobResult> glob(WorkspaceGlobRequest request) = 0;
  virtual boost::asio::awaitable<WorkspaceGrepOutcome> grep(WorkspaceGrepRequest request) = 0;
  virtual boost::asio::awaitable<WorkspaceGrepOutcome> grep_with_sources(WorkspaceGrepRequest request) = 0;
};

}  // namespace nyx::workspace
