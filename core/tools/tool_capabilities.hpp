#pragma once

#include <cstdint>

namespace nyx::tools {

// What kind of output a call produces; only the tools that report it read it.
enum class ToolOutputKind : std::uint8_t {
  General = 0,
  CodeIntelligence = 1,
  FileChange = 2,  // a file change or a diff
};

// What one call of a tool, with its arguments, allows a caller to do with it.
// The batch tool runs calls side by side only when every call is read-only,
// parallel-safe and batchable with a width above 1.
struct ToolCapabilities {
  std::uint64_t parallel_width = 1;  // calls of this kind that may run at once in one batch
  ToolOutputKind kind = ToolOutputKind::General;
  bool read_only = false;
  bool parallel_safe = false;
  bool idempotent = false;
  bool batchable = false;
  bool paginated = false;  // the output can be continued by cursor or offset

  friend bool operator==(const ToolCapabilities&, const ToolCapabilities&) = default;
};

}  // namespace nyx::tools
