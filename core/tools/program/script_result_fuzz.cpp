// libFuzzer target for the reader of a script's result text: any input is
// either refused with the invalid-JSON message or read to a value that the
// report and the metadata document take without failing, and whose pretty
// form in the report reads back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "core/tools/program/script_report.hpp"
#include "core/tools/program/script_result.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  nyx::json::Value value;
  try {
    value = nyx::tools::program::read_script_result(text);
  } catch (const nyx::Error& e) {
    if (!std::string_view(e.what()).starts_with("program script returned invalid JSON: ")) std::abort();
    return 0;
  }
  const std::vector<nyx::tools::program::ScriptCallRecord> records = {{"read", value, size, 0, true}};
  const std::string report = nyx::tools::program::render_script_output(value, records);
  // The last one: a summary may hold the heading too, the pretty JSON never
  // holds a blank line.
  const auto at = report.rfind("\n\nResult:\n");
  if (at == std::string::npos) std::abort();
  if (nyx::json::parse(std::string_view(report).substr(at + 10)) != value) std::abort();
  nyx::tools::program::program_document(value, records);
  return 0;
}
