/*
 * Builds the record that one tool or program run leaves behind and converts it to and from JSON.
 * Both factories pass through one builder, which derives the duration, the key list, the URI list
 * and the details from the raw inputs, so the two kinds differ only in their kind and in whether
 * details can appear. The text writer and the value writer leave out the same empty members, and
 * the reader turns missing ones back into empty defaults, so an event survives the round trip
 * unchanged.
 */
#include "core/trace/trace_event.hpp"

#include <algorithm>
#include <limits>

#include "base/json/record_reader.hpp"
#include "core/verification/report.hpp"

namespace nyx::trace {
namespace {

// Indexed by the numeric value of TraceEventKind when writing, and searched to get that value back
// when reading. The order must therefore match the enum's declaration, and a new kind needs its
// name at the same position.
constexpr std::string_view kKindNames[] = {"tool_execution", "program_execution"};
// The member names handed to the record reader. A member added to the struct belongs here as well
// as in from_json and both writers.
constexpr std::string_view kFields[] = {"schema",        "kind",        "name",         "success",
                                        "exit_code",     "duration_ms", "output_bytes", "metadata_keys",
                                        "artifact_uris", "details"};

// Whole milliseconds, partial ones dropped; a negative duration counts as 0.
std::uint64_t whole_millis(std::chrono::nanoseconds d) {
  // Tested before the cast below, because a negative count turned unsigned would become an
  // enormous duration.
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1'000'000;
}

// Shared by both factories, so that the derived members follow the same rules for either kind.
TraceEvent build(TraceEventKind kind, std::string name, bool success, std::int32_t exit_code,
                 std::chrono::nanoseconds duration, std::uint64_t output_bytes,
                 const std::optional<json::Value>& metadata) {
  TraceEvent e;
  e.schema = std::string(kTraceEventSchema);
  e.kind = kind;
  e.name = std::move(name);
  e.success = success;
  e.exit_code = exit_code;
  e.duration_ms = whole_millis(duration);
  e.output_bytes = output_bytes;
  e.metadata_keys = metadata_keys(metadata);
  // Unlike the keys, URIs are collected from metadata of any JSON type, so an array can give URIs
  // while it gives no keys.
  if (metadata) verification::collect_artifact_uris(*metadata, e.artifact_uris);
  // std::unique removes only neighbouring equals, so the sort has to come first: x, x, y, a
  // becomes a, x, x, y and then a, x, y.
  std::sort(e.artifact_uris.begin(), e.artifact_uris.end());
  e.artifact_uris.erase(std::unique(e.artifact_uris.begin(), e.artifact_uris.end()), e.artifact_uris.end());
  // Details need a program execution and object metadata with a "trace" member. A trace that is
  // present but not an object still gives a summary, with four nulls.
  if (kind == TraceEventKind::ProgramExecution && metadata && metadata->is_object()) {
    if (auto it = metadata->find("trace"); it != metadata->end()) e.details = program_trace_summary(*it);
  }
  return e;
}

}  // namespace

std::string_view json_name(TraceEventKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

TraceEvent TraceEvent::tool_execution(std::string name, bool success, std::int32_t exit_code,
                                      std::chrono::nanoseconds duration, std::uint64_t output_bytes,
                                      const std::optional<json::Value>& metadata) {
  return build(TraceEventKind::ToolExecution, std::move(name), success, exit_code, duration, output_bytes,
               metadata);
}

TraceEvent TraceEvent::program_execution(std::string name, bool success, std::int32_t exit_code,
                                         std::chrono::nanoseconds duration, std::uint64_t output_bytes,
                                         const std::optional<json::Value>& metadata) {
  return build(TraceEventKind::ProgramExecution, std::move(name), success, exit_code, duration, output_bytes,
               metadata);
}

void TraceEvent::to_json(json::Writer& w) const {
  w.begin_object()
      .field("schema", schema)
      .field("kind", json_name(kind))
      .field("name", name)
      .field("success", success)
      .field("exit_code", exit_code)
      .field("duration_ms", duration_ms)
      .field("output_bytes", output_bytes);
  if (!metadata_keys.empty()) w.field("metadata_keys", metadata_keys);
  if (!artifact_uris.empty()) w.field("artifact_uris", artifact_uris);
  w.optional_field("details", details);
  w.end_object();
}

// The value object keeps its keys in byte order, so text made from it lists the members
// differently from to_json.
json::Value TraceEvent::to_value() const {
  json::Value v = json::Value::object();
  v["schema"] = schema;
  v["kind"] = json_name(kind);
  v["name"] = name;
  v["success"] = success;
  v["exit_code"] = exit_code;
  v["duration_ms"] = duration_ms;
  v["output_bytes"] = output_bytes;
  if (!metadata_keys.empty()) v["metadata_keys"] = metadata_keys;
  if (!artifact_uris.empty()) v["artifact_uris"] = artifact_uris;
  if (details) v["details"] = *details;
  return v;
}

TraceEvent TraceEvent::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct TraceEvent", kFields, json::Form::object_or_sequence);
  TraceEvent e;
  e.schema = r.required<std::string>("schema");
  // The reader yields the position of the name within kKindNames, which the cast turns into the
  // enum; an unknown name is an error and never reaches the cast.
  e.kind = static_cast<TraceEventKind>(json::read_unit_variant(r.required<json::Value>("kind"), kKindNames));
  e.name = r.required<std::string>("name");
  e.success = r.required<bool>("success");
  e.exit_code = r.required<std::int32_t>("exit_code");
  e.duration_ms = r.required<std::uint64_t>("duration_ms");
  e.output_bytes = r.required<std::uint64_t>("output_bytes");
  e.metadata_keys = r.defaulted<std::vector<std::string>>("metadata_keys", {});
  e.artifact_uris = r.defaulted<std::vector<std::string>>("artifact_uris", {});
  // A null is treated like a missing member, so details stay unset and are not written out again.
  if (const json::Value* d = r.find("details"); d && !d->is_null())
    e.details = json::from_value<json::Value>(*d);
  return e;
}

std::vector<std::string> metadata_keys(const std::optional<json::Value>& metadata) {
  std::vector<std::string> keys;
  if (!metadata || !metadata->is_object()) return keys;
  keys.reserve(metadata->size());
  // The object keeps its keys in ascending byte order already.
  for (const auto& [key, value] : metadata->items()) keys.push_back(key);
  return keys;
}

json::Value program_trace_summary(const json::Value& trace) {
  json::Value out = json::Value::object();
  for (const char* key : {"program_name", "success", "step_count", "failed_steps"}) {
    // Stays null when the trace is no object or lacks the key; the summary then holds a JSON null,
    // so its four keys are present for any input.
    const json::Value* found = nullptr;
    if (trace.is_object()) {
      if (auto it = trace.find(key); it != trace.end()) found = &*it;
    }
    out[key] = found ? *found : json::Value(nullptr);
  }
  return out;
}

}  // namespace nyx::trace
