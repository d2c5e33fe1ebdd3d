/*
 * Reports a finished tool call twice: on the current span, if there is one, and then as a debug
 * event that also carries the size of the arguments.
 */
#include "core/telemetry/record_tool_result_metadata.hpp"

#include <string>

#include "base/log.hpp"
#include "base/log_span.hpp"

namespace nyx::telemetry {
namespace {
constexpr std::string_view kLogTarget = "nyx_code_core::telemetry";

// A dump that throws counts as 0, so the event still goes out with its other fields. Null dumps as
// the text null and counts 4.
std::uint64_t compact_size(const json::Value& arguments) noexcept {
  try {
    return arguments.dump().size();
  } catch (...) {
    return 0;
  }
}
}  // namespace

void record_tool_result_metadata(std::string_view tool_name, const json::Value& arguments,
                                 std::int32_t exit_code) {
  try {
    // A host span that declared these fields carries the outcome too.
    if (log::Span* span = log::current_span()) {
      span->record("nyx.tool.name", std::string(tool_name));
      // Negative codes keep their sign, and only 0 counts as success.
      span->record("nyx.tool.exit_code", static_cast<std::int64_t>(exit_code));
      span->record("nyx.tool.success", exit_code == 0);
    }
    NYX_LOG(Debug, kLogTarget, "Tool execution result recorded", {"nyx.tool.name", std::string(tool_name)},
            {"nyx.tool.exit_code", static_cast<std::int64_t>(exit_code)},
            {"nyx.tool.success", exit_code == 0}, {"nyx.tool.args_bytes", compact_size(arguments)});
  } catch (...) {
    // Telemetry never fails a call.
  }
}

}  // namespace nyx::telemetry
