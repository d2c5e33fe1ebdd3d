#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"

namespace nyx::tools::program {

// One nested call a script had admitted and that ran to its end.
struct ScriptCallRecord {
  std::string tool_name;  // as the script called it
  std::optional<json::Value> metadata;
  std::uint64_t output_bytes = 0;  // after the per-call cap
  std::int32_t exit_code = 0;
  bool success = true;  // exit code 0
};

// {"exit_code", "metadata" (or null), "output_bytes", "success", "tool_name"}.
json::Value script_record_to_value(const ScriptCallRecord& record);

}  // namespace nyx::tools::program
