#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "async/rwlock.hpp"
#include "async/task.hpp"
#include "core/runs/active_tool_snapshot.hpp"

namespace nyx::agent_api {

// The session's tool calls in progress, by call id: (tool name, start time in
// Unix milliseconds).
struct ActiveTools {
  async::RwLock mu;
  std::map<std::string, std::pair<std::string, std::uint64_t>> calls;

  async::Awaitable<std::vector<runs::ActiveToolSnapshot>> snapshot() {
    auto guard = co_await mu.read();
    std::vector<runs::ActiveToolSnapshot> out;
    for (const auto& [id, call] : calls) out.push_back({id, call.first, call.second});
    co_return out;
  }
};

}  // namespace nyx::agent_api
