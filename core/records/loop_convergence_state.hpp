#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::persistence {

// The counters with which a run notices that the model is stuck; saved under
// "convergence" in every loop checkpoint so a resumed run goes on counting.
struct LoopConvergenceState {
  std::uint32_t parse_error_count = 0;
  std::uint32_t continuation_count = 0;
  std::uint32_t reasoning_only_repair_count = 0;    // 0 or 1
  std::vector<std::string> recent_tool_signatures;  // oldest first, at most 8
  std::optional<std::string> guarded_duplicate_signature;
  std::uint32_t guarded_duplicate_count = 0;
  std::optional<std::string> last_incomplete_response_hash;
  bool incomplete_response_stalled = false;

  // Declared order; the two optional keys left out when absent.
  void to_json(json::Writer& w) const;
  // Every key optional (missing: 0, empty, absent, false); unknown keys are
  // skipped; a key given twice is refused by the parser.
  static LoopConvergenceState from_json(const json::Value& v);

  friend bool operator==(const LoopConvergenceState&, const LoopConvergenceState&) = default;
};

}  // namespace nyx::persistence
