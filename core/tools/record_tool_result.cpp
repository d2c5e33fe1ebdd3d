#include "core/tools/record_tool_result.hpp"

#include "core/telemetry/record_observer.hpp"

namespace nyx::tools {
namespace {

telemetry::RecordObserver<ToolResultRecord>& result_observer() {
  static telemetry::RecordObserver<ToolResultRecord> observer;
  return observer;
}

}  // namespace

void record_tool_result(std::int32_t exit_code, std::chrono::nanoseconds duration) {
  result_observer().notify([&] {
    const auto ns = duration.count() > 0 ? static_cast<std::uint64_t>(duration.count()) : 0;
    return ToolResultRecord{exit_code, exit_code == 0, ns / 1'000'000};
  });
}

void set_tool_result_observer(std::function<void(const ToolResultRecord&)> observer) {
  result_observer().set(std::move(observer));
}

}  // namespace nyx::tools
