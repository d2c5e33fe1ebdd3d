/*
 * Turns one call record into a JSON object, writing null for unset metadata so that the key is
 * present either way.
 */
#include "core/tools/program/script_call_record.hpp"

namespace nyx::tools::program {

json::Value script_record_to_value(const ScriptCallRecord& record) {
  return {{"tool_name", record.tool_name},
          {"success", record.success},
          {"exit_code", record.exit_code},
          {"output_bytes", record.output_bytes},
          {"metadata", record.metadata.value_or(nullptr)}};
}

}  // namespace nyx::tools::program
