/*
 * Turns graph events and their log records into JSON, either as text appended to a caller's string
 * or as a value tree. Both forms of an event go through one visitor that hands out field names and
 * values, and the static type of a value picks the writer or converter. A record writes its own
 * members by hand, then nests the event text; a log is those records joined by commas. The text
 * functions append, so what the string already holds stays in place.
 */
#include "core/state_graph/event.hpp"

#include <type_traits>

namespace nyx::state_graph {
namespace {

// Writes the fields of one event kind, each through `put(name, value)`, in
// declared order: the text writer and the value tree walk the same list.
template <class Put>
void for_each_event_field(const GraphEvent& event, Put&& put) {
  // The lambda is instantiated for every alternative, so `put` has to accept each field type in
  // use: string, unsigned 64-bit number, Value and GraphPatch. That is why both callers pass a
  // generic lambda that ends in an overload set.
  std::visit(
      [&put](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::GoalCreated>) {
          put("goal", e.goal);
        } else if constexpr (std::is_same_v<T, ev::ObjectCreated>) {
          put("id", e.id);
          put("object_type", e.object_type);
          put("data", e.data);
        } else if constexpr (std::is_same_v<T, ev::ObjectUpdated> || std::is_same_v<T, ev::RelationUpdated>) {
          put("id", e.id);
          put("version", e.version);
          put("data", e.data);
        } else if constexpr (std::is_same_v<T, ev::ObjectRemoved> || std::is_same_v<T, ev::RelationRemoved>) {
          put("id", e.id);
          put("version", e.version);
        } else if constexpr (std::is_same_v<T, ev::RelationCreated>) {
          put("id", e.id);
          put("relation_type", e.relation_type);
          put("source", e.source);
          put("target", e.target);
          put("data", e.data);
        } else if constexpr (std::is_same_v<T, ev::PatchProposed>) {
          put("patch_id", e.patch_id);
          put("patch", e.patch);
        } else if constexpr (std::is_same_v<T, ev::PatchApplied>) {
          put("patch_id", e.patch_id);
        } else if constexpr (std::is_same_v<T, ev::PatchRejected>) {
          put("patch_id", e.patch_id);
          put("reason", e.reason);
        } else if constexpr (std::is_same_v<T, ev::BehaviorStarted> ||
                             std::is_same_v<T, ev::BehaviorCompleted>) {
          put("name", e.name);
        } else if constexpr (std::is_same_v<T, ev::BehaviorFailed>) {
          put("name", e.name);
          put("error", e.error);
        } else if constexpr (std::is_same_v<T, ev::BranchForked>) {
          put("parent_branch_id", e.parent_branch_id);
          put("fork_sequence", e.fork_sequence);
        } else if constexpr (std::is_same_v<T, ev::ExternalEventObserved>) {
          put("source", e.source);
          put("stream_id", e.stream_id);
          put("sequence", e.sequence);
          put("event_id", e.event_id);
          put("name", e.name);
          put("payload", e.payload);
        } else {
          // An alternative added to GraphEvent without a branch above stops the build here instead
          // of being treated as a Custom.
          static_assert(std::is_same_v<T, ev::Custom>);
          put("name", e.name);
          put("payload", e.payload);
        }
      },
      event);
}

// Exact matches win in this overload set, so a string or a number is written directly and not
// first converted to the Value it could become.
void put_event_text(std::string& out, const std::string& s) { text::string(out, s); }
void put_event_text(std::string& out, std::uint64_t v) { text::u64(out, v); }
void put_event_text(std::string& out, const Value& v) { text::value(out, v); }
void put_event_text(std::string& out, const GraphPatch& p) { p.append_json(out); }

Value event_field_value(const std::string& s) { return s; }
Value event_field_value(std::uint64_t v) { return v; }
Value event_field_value(const Value& v) { return v; }
Value event_field_value(const GraphPatch& p) { return p.to_value(); }

// `key_text` brings its own comma, quotes and colon, so an absent value leaves no stray comma
// behind. This needs a member already written before it.
void optional_record_member(std::string& out, std::string_view key_text,
                            const std::optional<std::string>& v) {
  if (!v) return;
  out += key_text;
  text::string(out, *v);
}

}  // namespace

void append_event_json(std::string& out, const GraphEvent& event) {
  out += "{\"type\":\"";
  out += kEventTags[event.index()];
  out += '"';
  // Each field can start with a comma because "type" is already there: GoalCreated{"x"} gives
  // {"type":"goal_created","goal":"x"}. Names go out unescaped, which holds while they are plain
  // literals from the visitor.
  for_each_event_field(event, [&out](std::string_view name, const auto& v) {
    out += ",\"";
    out += name;
    out += "\":";
    put_event_text(out, v);
  });
  out += '}';
}

Value event_to_value(const GraphEvent& event) {
  Value v = Value::object();
  // No kind has a field called plain "type", so the assignments below cannot overwrite the tag.
  v["type"] = kEventTags[event.index()];
  for_each_event_field(event, [&v](std::string_view name, const auto& field) {
    v[std::string(name)] = event_field_value(field);
  });
  return v;
}

void GraphEventRecord::append_json(std::string& out) const {
  out += "{\"schema_version\":";
  text::u64(out, schema_version);
  out += ",\"id\":";
  text::string(out, id);
  out += ",\"sequence\":";
  text::u64(out, sequence);
  out += ",\"timestamp_ms\":";
  text::u64(out, timestamp_ms);
  out += ",\"branch_id\":";
  text::string(out, branch_id);
  optional_record_member(out, ",\"causation_id\":", causation_id);
  optional_record_member(out, ",\"correlation_id\":", correlation_id);
  out += ",\"state_version_before\":";
  text::u64(out, state_version_before);
  out += ",\"state_version_after\":";
  text::u64(out, state_version_after);
  // Both hashes are written as stored. Nothing here recomputes them, so a field changed after
  // hashing goes out beside the old hash.
  out += ",\"state_hash_after\":";
  text::string(out, state_hash_after);
  optional_record_member(out, ",\"previous_record_hash\":", previous_record_hash);
  out += ",\"record_hash\":";
  text::string(out, record_hash);
  out += ",\"event\":";
  append_event_json(out, event);
  out += '}';
}

std::string write_event_log(const std::vector<GraphEventRecord>& records) {
  std::string out;
  out.reserve(128);
  out += '[';
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The comma goes before every record but the first, so an empty log becomes "[]".
    if (i) out += ',';
    records[i].append_json(out);
  }
  out += ']';
  return out;
}

}  // namespace nyx::state_graph
