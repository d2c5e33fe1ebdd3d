#pragma once

#include <span>
#include <string_view>

#include "core/llm/tool.hpp"

namespace nyx::agent {

// True exactly for the write tools whose calls may run side by side when
// they name different files: "edit_file", "write_file", "create_file",
// "append_to_file", "replace_in_file" (case-sensitive).
bool is_parallel_safe_write(std::string_view tool_name);

// Whether a turn's calls may run as one parallel write batch: at least two,
// every one a parallel-safe write with a string "path" argument, and no two
// naming the same file. Paths are compared after lexical normalisation ("./",
// "//", "/./" and ".." resolved), so "a.txt" and "./a.txt" are one file; a
// path that cannot be normalised (climbing above the workspace or above "/"),
// or a mix of absolute and relative paths, which cannot be compared without
// the workspace root, keeps the turn sequential.
bool can_run_parallel_write_batch(std::span<const llm::ToolCall> calls);

}  // namespace nyx::agent
