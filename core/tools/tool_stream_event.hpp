#pragma once

#include <string>

namespace nyx::tools {

// One piece of output a running tool streams; the run turns it into an
// output-delta event. Output deltas are the only kind.
struct ToolStreamEvent {
  std::string delta;

  friend bool operator==(const ToolStreamEvent&, const ToolStreamEvent&) = default;
};

}  // namespace nyx::tools
