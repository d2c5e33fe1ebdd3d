#pragma once

#include <optional>
#include <string>

#include "async/cancellation_token.hpp"
#include "async/mutex.hpp"

namespace nyx::agent_api {

// The token of the session's run in flight; empty between runs.
struct RunTokenSlot {
  async::Mutex mu;
  std::optional<async::CancellationToken> token;
};

// The id of the session's current run.
struct CurrentRunSlot {
  async::Mutex mu;
  std::optional<std::string> run_id;
};

}  // namespace nyx::agent_api
