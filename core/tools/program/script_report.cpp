/*
 * Presents a finished run in two forms, readable text and a JSON document, from the same value and
 * records. Both keep the calls in the order of the records.
 */
#include "core/tools/program/script_report.hpp"

#include <fmt/format.h>

#include "base/json/writer.hpp"

namespace nyx::tools::program {

std::string render_script_output(const json::Value& value, const std::vector<ScriptCallRecord>& records) {
  std::string out = "Program script completed.";
  if (value.is_object()) {
    // A summary that is absent or not a string is skipped without an error.
    const auto summary = value.find("summary");
    if (summary != value.end() && summary->is_string()) {
      out += '\n';
      out += summary->get_ref<const std::string&>();
    }
  }
  out += fmt::format("\n\nTool calls: {}", records.size());
  std::size_t n = 0;
  for (const auto& record : records) {
    // Numbering starts at 1: a successful read of 120 bytes gives "1. read (ok, exit_code=0,
    // output_bytes=120)".
    out += fmt::format("\n{}. {} ({}, exit_code={}, output_bytes={})", ++n, record.tool_name,
                       record.success ? "ok" : "failed", record.exit_code, record.output_bytes);
  }
  // The fuzz target searches for this exact heading and skips its 10 characters, so the two must
  // change together.
  out += "\n\nResult:\n";
  out += json::to_string_pretty(value);
  return out;
}

json::Value program_document(const json::Value& value, const std::vector<ScriptCallRecord>& records) {
  json::Value calls = json::Value::array();
  for (const auto& record : records) calls.push_back(script_record_to_value(record));
  return {{"program",
           {{"name", "script"},
            {"language", "javascript"},
            {"runtime", "embedded-quickjs"},
            {"success", true},
            {"tool_calls", std::move(calls)}}},
          {"script_result", value}};
}

}  // namespace nyx::tools::program
