#pragma once

#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/tools/program/script_call_record.hpp"

// What a successful program run hands back: the report the model reads and
// the metadata document.
namespace nyx::tools::program {

// "Program script completed.", the result's "summary" text when it has one,
// the numbered calls, then the result as pretty JSON.
std::string render_script_output(const json::Value& value, const std::vector<ScriptCallRecord>& records);

// {"program": {..., "tool_calls": [...]}, "script_result": value}.
json::Value program_document(const json::Value& value, const std::vector<ScriptCallRecord>& records);

}  // namespace nyx::tools::program
