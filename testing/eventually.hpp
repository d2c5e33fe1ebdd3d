#pragma once

#include <chrono>
#include <thread>

namespace nyx::testing {

// Waits for a condition that another thread makes true, looking now and then.
// False when it is still false after `limit`, which is generous: a loaded
// machine must never trip it, and a passing test never waits that long.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace nyx::testing
