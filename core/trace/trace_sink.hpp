#pragma once

#include "core/trace/trace_event.hpp"

namespace nyx::trace {

// Where trace events are handed over. Shared between threads; record may be
// called concurrently and never fails.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void record(TraceEvent event) = 0;
};

}  // namespace nyx::trace
