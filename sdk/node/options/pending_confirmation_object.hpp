#pragma once

#include <cstdint>
#include <string>

#include "base/json/value.hpp"

namespace nyx::node {

// A tool call waiting for the user's confirmation, as the host sees it.
struct PendingConfirmation {
  std::string tool_id;
  std::string tool_name;
  json::Value args;
  std::uint64_t remaining_ms = 0;  // until the confirmation times out
};

}  // namespace nyx::node
