/*
 * Writes a tool's exit code, success and duration to the current log span, if there is one, and
 * passes the same facts to a process-wide observer.
 */
#include "core/tools/record_tool_result.hpp"

#include "base/log_span.hpp"
#include "core/telemetry/record_observer.hpp"

namespace nyx::tools {
namespace {

telemetry::RecordObserver<ToolResultRecord>& result_observer() {
  static telemetry::RecordObserver<ToolResultRecord> observer;
  return observer;
}

}  // namespace

void record_tool_result(std::int32_t exit_code, std::chrono::nanoseconds duration) {
  // A negative duration counts as zero. The later division drops fractions: 1,999,999 ns is
  // recorded as 1 ms.
  const auto ns = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
  if (log::Span* span = log::current_span()) {
    span->record("nyx.tool.exit_code", static_cast<std::int64_t>(exit_code));
    span->record("nyx.tool.success", exit_code == 0);
    span->record("nyx.tool.duration_ms", static_cast<std::int64_t>(ns / 1'000'000));
  }
  result_observer().notify([&] { return ToolResultRecord{exit_code, exit_code == 0, ns / 1'000'000}; });
}

void set_tool_result_observer(std::function<void(const ToolResultRecord&)> observer) {
  result_observer().set(std::move(observer));
}

}  // namespace nyx::tools
