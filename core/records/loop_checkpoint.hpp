#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/llm/message.hpp"
#include "core/llm/usage.hpp"
#include "core/records/loop_convergence_state.hpp"
#include "core/verification/report.hpp"

namespace nyx::persistence {

inline constexpr std::uint32_t kLoopCheckpointSchemaVersion = 1;

// The saved state of one run after its last completed tool turn, from which
// an interrupted run is resumed.
struct LoopCheckpoint {
  std::uint32_t schema_version = kLoopCheckpointSchemaVersion;
  std::string run_id;  // the store's key; empty for a run without id
  std::string session_id;
  std::uint64_t turn = 0;
  std::vector<llm::Message> messages;
  llm::TokenUsage total_usage;
  std::uint64_t tool_calls_count = 0;
  std::vector<verification::VerificationReport> verification_reports;
  LoopConvergenceState convergence;
  std::uint64_t checkpoint_ms = 0;  // host clock, Unix epoch milliseconds

  // Every key, in declared order.
  void to_json(json::Writer& w) const;
  // A missing schema_version reads as 0, missing reports as none, a missing
  // convergence as all defaults; every other key is required.
  static LoopCheckpoint from_json(const json::Value& v);

  // The error text when this checkpoint does not belong to `run_id` (checked
  // first) and `session_id`; ids quoted in their debug form.
  std::optional<std::string> ownership_error(std::string_view run_id, std::string_view session_id) const;
  // Throws nyx::Error with ownership_error's text.
  void ensure_owned_by(std::string_view run_id, std::string_view session_id) const;
};

}  // namespace nyx::persistence
