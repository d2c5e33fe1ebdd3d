/*
 * Maps run states to their JSON names and back through one table.
 */
#include "core/records/run_status.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::runs {
namespace {
// Indexed by the enum's number, so both must keep the same order: Failed is 5 and entry 5 is
// "failed".
constexpr std::string_view kRunStatusNames[] = {"created",   "planning", "executing", "verifying",
                                                "completed", "failed",   "cancelled"};
}

std::string_view json_name(RunStatus status) { return kRunStatusNames[static_cast<std::size_t>(status)]; }

void write_run_status(json::Writer& w, RunStatus status) { w.value(json_name(status)); }

RunStatus run_status_from_json(const json::Value& v) {
  return static_cast<RunStatus>(json::read_unit_variant(v, kRunStatusNames));
}

}  // namespace nyx::runs
