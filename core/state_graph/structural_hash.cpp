/*
 * Keeps a 256-bit sum of per-element SHA-256 values for a state graph, so that one event costs an
 * addition, a subtraction or both instead of a walk over the graph. Each element's JSON text is
 * hashed under a kind prefix into a contribution; from_graph sums them all, apply moves the sum
 * across one event, and digest hashes the sum together with a version. apply reads the old element
 * from the graph it is given, so it has to run against the state before the event. Event records
 * are hashed separately, over one JSON text with sorted keys.
 */
#include "core/state_graph/structural_hash.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/encoding/sha256.hpp"
#include "core/state_graph/replay_error.hpp"

namespace nyx::state_graph {
namespace {

constexpr std::string_view kDigestDomain = "nyx-state-graph-v2";

// SHA-256 of a kind prefix, a zero byte and the element's text, written by
// `write` into one buffer.
template <class Write>
Contribution hash_element(std::string_view prefix, Write&& write) {
  std::string buf;
  buf.reserve(128);
  buf.append(prefix);
  // Neither prefix holds a zero byte, so it marks where the prefix ends, and an object and a
  // relation can't hash the same input.
  buf += '\0';
  write(buf);
  return encoding::sha256(buf);
}

Contribution object_contribution(const std::string& id, const std::string& type, const Value& data,
                                 std::uint64_t version) {
  return hash_element("object", [&](std::string& out) { append_object_json(out, id, type, data, version); });
}

Contribution relation_contribution(const std::string& id, const std::string& type, const std::string& source,
                                   const std::string& target, const Value& data, std::uint64_t version) {
  return hash_element("relation", [&](std::string& out) {
    append_relation_json(out, id, type, source, target, data, version);
  });
}

// The reference points into the graph's own map and holds only while that entry stays there.
const GraphObject& existing_object(const StateGraph& g, const std::string& id) {
  auto it = g.objects.find(id);
  if (it == g.objects.end())
    throw ReplayError::invalid_mutation(fmt::format("object `{}` does not exist", id));
  return it->second;
}

const GraphRelation& existing_relation(const StateGraph& g, const std::string& id) {
  auto it = g.relations.find(id);
  if (it == g.relations.end())
    throw ReplayError::invalid_mutation(fmt::format("relation `{}` does not exist", id));
  return it->second;
}

}  // namespace

// Goes through the same helper as apply, so an element read from the graph and one built from an
// event's fields hash alike.
Contribution contribution(const GraphObject& o) {
  return object_contribution(o.id, o.object_type, o.data, o.version);
}
Contribution contribution(const GraphRelation& r) {
  return relation_contribution(r.id, r.relation_type, r.source, r.target, r.data, r.version);
}

StructuralHash StructuralHash::from_graph(const StateGraph& graph) {
  // Starts from the zero sum, which is also the result for an empty graph.
  StructuralHash h;
  for (const auto& [_, o] : graph.objects) h.add(contribution(o));
  for (const auto& [_, r] : graph.relations) h.add(contribution(r));
  return h;
}

// Byte 31 is the lowest, so the carry runs from the end to the front, and a carry out of byte 0 is
// dropped, which is the modulo. With 0xFF + 0x01 in byte 31 the sum is 0x100: the byte becomes 0
// and 1 goes on to byte 30.
void StructuralHash::add(const Contribution& c) {
  unsigned carry = 0;
  for (int i = 31; i >= 0; --i) {
    const unsigned sum = sum_[i] + c[i] + carry;
    sum_[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

// Exact inverse of add, wrapping below zero in the same way. With 0x00 - 0x01 in a byte, diff is
// -1: 0xFF is stored and 1 is borrowed from the byte before it.
void StructuralHash::subtract(const Contribution& c) {
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    const int diff = int(sum_[i]) - int(c[i]) - borrow;
    sum_[i] = static_cast<std::uint8_t>(diff);
    borrow = diff < 0 ? 1 : 0;
  }
}

void StructuralHash::apply(const GraphEvent& event, const StateGraph& graph) {
  // The case numbers are positions in the GraphEvent variant. If its alternatives are reordered,
  // std::get throws on the mismatch, so both must change together.
  switch (event.index()) {
    case 1: {
      const auto& e = std::get<ev::ObjectCreated>(event);
      // A created element counts with version 1, the default of GraphObject; the graph has to
      // store the same number or the sum departs from from_graph.
      add(object_contribution(e.id, e.object_type, e.data, 1));
      return;
    }
    case 2: {
      const auto& e = std::get<ev::ObjectUpdated>(event);
      const GraphObject& current = existing_object(graph, e.id);
      // The type comes from the current object, the other fields from the event. Hashing the new
      // text before the subtraction means that a throw there leaves the sum as it was.
      const Contribution after = object_contribution(e.id, current.object_type, e.data, e.version);
      subtract(contribution(current));
      add(after);
      return;
    }
    // What is subtracted must equal what was once added for this element, or a remainder stays in
    // the sum.
    case 3: subtract(contribution(existing_object(graph, std::get<ev::ObjectRemoved>(event).id))); return;
    case 4: {
      const auto& e = std::get<ev::RelationCreated>(event);
      add(relation_contribution(e.id, e.relation_type, e.source, e.target, e.data, 1));
      return;
    }
    case 5: {
      const auto& e = std::get<ev::RelationUpdated>(event);
      const GraphRelation& current = existing_relation(graph, e.id);
      // The type and both endpoints are carried over from the current relation: an update changes
      // only data and version.
      const Contribution after = relation_contribution(e.id, current.relation_type, current.source,
                                                       current.target, e.data, e.version);
      subtract(contribution(current));
      add(after);
      return;
    }
    case 6: subtract(contribution(existing_relation(graph, std::get<ev::RelationRemoved>(event).id))); return;
    // Index 0 and any index above 6 leave the sum alone.
    default: return;
  }
}

std::string StructuralHash::digest(std::uint64_t version) const {
  // 18 bytes of domain, a zero byte, 8 of version and 32 of sum: 59 bytes, each part of fixed
  // length, so no separators are needed after the domain.
  char buf[kDigestDomain.size() + 1 + 8 + 32];
  char* p = buf;
  std::memcpy(p, kDigestDomain.data(), kDigestDomain.size());
  p += kDigestDomain.size();
  *p++ = '\0';
  // Highest byte first: version 258 gives six zero bytes, then 1, then 2.
  for (int shift = 56; shift >= 0; shift -= 8) *p++ = static_cast<char>(version >> shift);
  std::memcpy(p, sum_.data(), sum_.size());
  return encoding::sha256_hex(std::string_view(buf, sizeof buf));
}

namespace {

// key_text carries its own comma, quotes and colon, so this can't write the first member of an
// object.
void hash_member(std::string& out, std::string_view key_text, const std::optional<std::string>& v) {
  out += key_text;
  if (v) {
    text::string(out, *v);
  } else {
    out += "null";
  }
}

}  // namespace

std::string record_hash(const GraphEventRecord& r) {
  std::string out;
  out.reserve(128);
  // The keys below stand in ascending byte order, as the event's own do.
  out += "{\"branch_id\":";
  text::string(out, r.branch_id);
  hash_member(out, ",\"causation_id\":", r.causation_id);
  hash_member(out, ",\"correlation_id\":", r.correlation_id);
  out += ",\"event\":";
  text::value(out, event_to_value(r.event));
  out += ",\"id\":";
  text::string(out, r.id);
  // The link to the record before is part of the hashed text, so changing an earlier hash changes
  // this one as well.
  hash_member(out, ",\"previous_record_hash\":", r.previous_record_hash);
  out += ",\"schema_version\":";
  text::u64(out, r.schema_version);
  out += ",\"sequence\":";
  text::u64(out, r.sequence);
  out += ",\"state_hash_after\":";
  text::string(out, r.state_hash_after);
  out += ",\"state_version_after\":";
  text::u64(out, r.state_version_after);
  out += ",\"state_version_before\":";
  text::u64(out, r.state_version_before);
  out += ",\"timestamp_ms\":";
  text::u64(out, r.timestamp_ms);
  out += '}';
  return encoding::sha256_hex(out);
}

}  // namespace nyx::state_graph
