#include "sdk/node/session/active_tool_order.hpp"

#include <algorithm>
#include <tuple>

namespace nyx::node {

void sort_active_tools(std::vector<runs::ActiveToolSnapshot>& tools) {
  // std::string compares its bytes as unsigned char, the byte order asked for.
  std::stable_sort(tools.begin(), tools.end(), [](const auto& a, const auto& b) {
    return std::tie(a.started_at_ms, a.id) < std::tie(b.started_at_ms, b.id);
  });
}

}  // namespace nyx::node
