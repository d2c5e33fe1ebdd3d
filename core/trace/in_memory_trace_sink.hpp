#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "core/trace/trace_sink.hpp"

namespace nyx::trace {

// The session's trace events in memory, oldest first, optionally bounded: at
// the bound each new event evicts the oldest. Copies share one list.
class InMemoryTraceSink final : public TraceSink {
 public:
  // No bound.
  InMemoryTraceSink();
  static InMemoryTraceSink with_max_events(std::size_t max);

  void record(TraceEvent event) override;

  // A copy of the kept events, oldest first.
  std::vector<TraceEvent> events() const;
  // Installs `events` as they are; the bound applies again at the next record.
  // Const: it changes the shared list, not this handle.
  void replace_events(std::vector<TraceEvent> events) const;

  std::optional<std::size_t> max_events() const { return max_events_; }

 private:
  struct List {
    mutable std::shared_mutex mu;
    std::deque<TraceEvent> events;
  };
  explicit InMemoryTraceSink(std::optional<std::size_t> max);

  std::optional<std::size_t> max_events_;
  std::shared_ptr<List> list_;
};

}  // namespace nyx::trace
