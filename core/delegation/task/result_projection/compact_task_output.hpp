#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nyx::tools::task {

inline constexpr std::size_t kTaskOutputWholeLimit = 4000;
inline constexpr std::size_t kTaskOutputHeadBytes = 3000;
inline constexpr std::size_t kTaskOutputTailBytes = 800;

// A text for the parent's context and whether anything was left out of it.
struct ProjectedText {
  std::string text;
  bool truncated = false;

  friend bool operator==(const ProjectedText&, const ProjectedText&) = default;
};

// An output of at most 4000 bytes as it is; a longer one as its first 3000
// and last 800 bytes (cut on character boundaries, so either may be shorter)
// around "[{n} bytes omitted from delegated task output]".
ProjectedText compact_task_output(std::string_view output);

}  // namespace nyx::tools::task
