#pragma once

#include <vector>

#include "core/runs/active_tool_snapshot.hpp"

namespace nyx::node {

// The tools in the order hosts see them: by start time, then by call id in
// byte order; the sort is stable.
void sort_active_tools(std::vector<runs::ActiveToolSnapshot>& tools);

}  // namespace nyx::node
