/*
 * Writes a running tool call as a three-key JSON object and reads one back; the keys are spelled
 * out in the field table, the writer and the reader, so a renamed key must change in each.
 */
#include "core/runs/active_tool_snapshot.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::runs {
namespace {
constexpr std::string_view kActiveToolFields[] = {"id", "name", "started_at_ms"};
}  // namespace

void ActiveToolSnapshot::to_json(json::Writer& w) const {
  w.begin_object().field("id", id).field("name", name).field("started_at_ms", started_at_ms).end_object();
}

ActiveToolSnapshot ActiveToolSnapshot::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ActiveToolSnapshot", kActiveToolFields, json::Form::object_or_sequence);
  ActiveToolSnapshot s;
  s.id = r.required<std::string>("id");
  s.name = r.required<std::string>("name");
  s.started_at_ms = r.required<std::uint64_t>("started_at_ms");
  return s;
}

}  // namespace nyx::runs
