/*
 * Creates run snapshots and converts them to and from JSON. Reading takes the fields in declared
 * order, so in an object with several required keys missing, the first of them is the one named.
 * The status goes through the run status functions in both directions, which keeps its spelling in
 * one place.
 */
#include "core/records/run_snapshot.hpp"

#include <utility>

#include "base/json/record_reader.hpp"
#include "core/host_env/now_ms.hpp"

namespace nyx::runs {
namespace {
constexpr std::string_view kRunSnapshotFields[] = {"id",          "session_id",    "status",
                                                   "prompt",      "created_at_ms", "updated_at_ms",
                                                   "result_text", "error",         "event_count"};
}  // namespace

// Status and event_count keep their initial values, Created and 0, and both outcome texts stay
// absent.
RunSnapshot RunSnapshot::create(std::string id, std::string session_id, std::string prompt) {
  RunSnapshot s;
  s.id = std::move(id);
  s.session_id = std::move(session_id);
  s.prompt = std::move(prompt);
  // With two clock calls a new run could already look updated.
  s.created_at_ms = s.updated_at_ms = subagent_task_tracker::now_ms();
  return s;
}

void RunSnapshot::to_json(json::Writer& w) const {
  // The chain stops at the key because write_run_status takes the writer itself and supplies the
  // value.
  w.begin_object().field("id", id).field("session_id", session_id).key("status");
  write_run_status(w, status);
  w.field("prompt", prompt)
      .field("created_at_ms", created_at_ms)
      .field("updated_at_ms", updated_at_ms)
      .optional_field("result_text", result_text)
      .optional_field("error", error)
      .field("event_count", event_count)
      .end_object();
}

RunSnapshot RunSnapshot::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct RunSnapshot", kRunSnapshotFields, json::Form::object_or_sequence);
  RunSnapshot s;
  s.id = r.required<std::string>("id");
  s.session_id = r.required<std::string>("session_id");
  // Fetched as a raw value, since a status may be a string or an object such as
  // {"cancelled":null}.
  s.status = run_status_from_json(r.required<json::Value>("status"));
  s.prompt = r.required<std::string>("prompt");
  s.created_at_ms = r.required<std::uint64_t>("created_at_ms");
  s.updated_at_ms = r.required<std::uint64_t>("updated_at_ms");
  s.result_text = r.optional<std::string>("result_text");
  s.error = r.optional<std::string>("error");
  s.event_count = r.required<std::uint64_t>("event_count");
  return s;
}

}  // namespace nyx::runs
