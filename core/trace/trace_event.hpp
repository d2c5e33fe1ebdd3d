#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::trace {

inline constexpr std::string_view kTraceEventSchema = "nyx.trace_event.v1";

// What ran: every tool execution, or, in a second record, the program tool.
enum class TraceEventKind : std::uint8_t { ToolExecution, ProgramExecution };

// "tool_execution", "program_execution".
std::string_view json_name(TraceEventKind kind);

// The small record one tool execution leaves behind.
struct TraceEvent {
  std::string schema;
  TraceEventKind kind = TraceEventKind::ToolExecution;
  std::string name;
  bool success = false;
  std::int32_t exit_code = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t output_bytes = 0;
  std::vector<std::string> metadata_keys;  // ascending
  std::vector<std::string> artifact_uris;  // ascending, each once
  std::optional<json::Value> details;      // program executions only

  static TraceEvent tool_execution(std::string name, bool success, std::int32_t exit_code,
                                   std::chrono::nanoseconds duration, std::uint64_t output_bytes,
                                   const std::optional<json::Value>& metadata);
  // `details` summarises the metadata's "trace" member, when there is one.
  static TraceEvent program_execution(std::string name, bool success, std::int32_t exit_code,
                                      std::chrono::nanoseconds duration, std::uint64_t output_bytes,
                                      const std::optional<json::Value>& metadata);

  // Declared order; empty lists and absent details left out.
  void to_json(json::Writer& w) const;
  json::Value to_value() const;
  // The seven scalar members are required; "schema" may hold any text.
  static TraceEvent from_json(const json::Value& v);

  friend bool operator==(const TraceEvent&, const TraceEvent&) = default;
};

// The top-level keys of an object, ascending; nothing for any other value.
std::vector<std::string> metadata_keys(const std::optional<json::Value>& metadata);

// {"failed_steps", "program_name", "step_count", "success"} copied from the
// script's trace, null where it has no such member.
json::Value program_trace_summary(const json::Value& trace);

}  // namespace nyx::trace
