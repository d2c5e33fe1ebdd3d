#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/telemetry/scoped_record_capture.hpp"

namespace nyx::tools {

// One registry execution as the fields "nyx.tool.exit_code",
// "nyx.tool.success" and "nyx.tool.duration_ms" would carry it.
struct ToolResultRecord {
  std::int32_t exit_code = 0;
  bool success = false;           // exit code 0
  std::uint64_t duration_ms = 0;  // whole milliseconds

  friend bool operator==(const ToolResultRecord&, const ToolResultRecord&) = default;
};

// Records the outcome on the fields the current log span declared (exit code
// and whole milliseconds as signed 64-bit, success as a boolean) and hands it
// to the observer. The runtime opens no spans of its own.
// Called once per registry execution that produced a result. Never fails.
void record_tool_result(std::int32_t exit_code, std::chrono::nanoseconds duration);

// Replaces the process-wide observer (an empty function removes it). Called
// on the recording thread; must not throw.
void set_tool_result_observer(std::function<void(const ToolResultRecord&)> observer);

// Keeps every record made while alive, for tests; removes the observer after.
using ScopedToolResultCapture = telemetry::ScopedRecordCapture<ToolResultRecord, &set_tool_result_observer>;

}  // namespace nyx::tools
