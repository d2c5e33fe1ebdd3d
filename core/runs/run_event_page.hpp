#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/records/run_event_record.hpp"

namespace nyx::runs {

// One page of a run's retained events; computed, never persisted.
struct RunEventPage {
  std::vector<RunEventRecord> events;  // oldest first
  std::optional<std::uint64_t> first_available_sequence;
  std::uint64_t latest_sequence_exclusive = 0;  // the run's event_count
  std::optional<std::uint64_t> next_after_sequence;
  bool has_more = false;
  // Events the caller asked for were already dropped by retention.
  bool retention_gap = false;
};

}  // namespace nyx::runs
