#pragma once

#include <cstddef>
#include <set>
#include <vector>

#include "core/events/agent_event.hpp"
#include "core/records/tool_source_anchor.hpp"
#include "core/tools/tool_context.hpp"

namespace nyx::tools::task {

inline constexpr std::size_t kMaxSourceAnchors = 64;
inline constexpr std::size_t kMaxScannedSourceAnchors = 256;
inline constexpr std::size_t kMaxSourceAnchorBytes = 4096;

// What one child run's event bridge has collected so far; starts empty.
struct SourceAnchorCollection {
  std::vector<orchestration::ToolSourceAnchor> anchors;  // first seen first, at most 64
  std::set<orchestration::ToolSourceAnchor> seen;
  std::size_t scanned = 0;  // "source_anchors" entries examined, at most 256
};

// Adds the sources named by a successful "read", "grep", "web_fetch" or
// "web_search" tool end: workspace paths normalised through the context's
// path resolver (the root itself skipped), URLs in their citable form.
// Entries that are no text, too long or unusable are skipped but counted.
void collect_tool_source_anchors(const events::AgentEvent& event, const ToolContext& context,
                                 SourceAnchorCollection& collection);

}  // namespace nyx::tools::task
