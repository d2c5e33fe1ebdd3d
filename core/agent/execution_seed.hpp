#pragma once

#include <cstdint>
#include <vector>

#include "core/llm/usage.hpp"
#include "core/records/loop_convergence_state.hpp"
#include "core/verification/report.hpp"

namespace nyx::agent {

// Where a resumed run starts from, copied out of its latest loop checkpoint
// (whose messages become the run's history).
struct ExecutionSeed {
  llm::TokenUsage total_usage;
  std::vector<verification::VerificationReport> verification_reports;
  persistence::LoopConvergenceState convergence;
  std::uint64_t turn = 0;
  std::uint64_t tool_calls_count = 0;
};

}  // namespace nyx::agent
