#pragma once

#include <cstdint>

namespace nyx::testing {

// A TCP port on 127.0.0.1 that was free a moment ago, for programs that must
// be told their port up front. Another process may still take it first.
std::uint16_t free_port();

}  // namespace nyx::testing
