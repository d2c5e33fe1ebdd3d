/*
 * Writes a run as its snapshot followed by its events, and reads both parts back through their own
 * types.
 */
#include "core/records/run_record.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::runs {
namespace {
// In the array form the place in this table tells which value is which, so the order is part of
// the format.
constexpr std::string_view kRunRecordFields[] = {"snapshot", "events"};
}

void RunRecord::to_json(json::Writer& w) const {
  w.begin_object().field("snapshot", snapshot).field("events", events).end_object();
}

RunRecord RunRecord::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct RunRecord", kRunRecordFields, json::Form::object_or_sequence);
  RunRecord record;
  record.snapshot = r.required<RunSnapshot>("snapshot");
  record.events = r.required<std::vector<RunEventRecord>>("events");
  return record;
}

}  // namespace nyx::runs
