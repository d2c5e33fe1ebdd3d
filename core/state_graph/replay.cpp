/*
 * Rebuilds a graph by applying records in order, and checks each record's place, links, versions
 * and hashes against what the replay itself has computed. The first mismatch throws, so a graph is
 * returned only if the whole log agrees; an empty log gives a default graph.
 */
#include "core/state_graph/replay.hpp"

#include <string>
#include <unordered_set>

#include "core/state_graph/replay_error.hpp"
#include "core/state_graph/structural_hash.hpp"

namespace nyx::state_graph {

StateGraph replay_strict(const std::vector<GraphEventRecord>& records) {
  StateGraph graph;
  StructuralHash hash;
  std::unordered_set<std::string> seen;
  std::uint32_t previous_schema = 1;
  std::string legacy_hash = graph.legacy_state_hash();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const GraphEventRecord& record = records[i];
    if (record.schema_version != 1 && record.schema_version != 2)
      throw ReplayError::unsupported_schema_version(2, record.schema_version);
    if (record.schema_version < previous_schema)
      throw ReplayError::schema_downgraded(i, previous_schema, record.schema_version);
    if (record.sequence != i) throw ReplayError::sequence_diverged(i, record.sequence);
    // `seen` holds earlier records only, so a record can't name itself or a later one as its
    // cause.
    if (record.causation_id && !seen.contains(*record.causation_id))
      throw ReplayError::unknown_cause(record.id, *record.causation_id);
    if (seen.contains(record.id)) throw ReplayError::duplicate_event_id(record.id);
    // The first record must have no previous hash. Later, an absent one compares unequal to a
    // string and fails too.
    if (i == 0 ? record.previous_record_hash.has_value()
               : record.previous_record_hash != records[i - 1].record_hash)
      throw ReplayError::record_hash_chain_diverged(i);
    if (record_hash(record) != record.record_hash) throw ReplayError::record_hash_chain_diverged(i);
    if (record.state_version_before != graph.version)
      throw ReplayError::state_version_diverged(i, graph.version, record.state_version_before);

    StructuralHash next = hash;
    // Must run before graph.apply, because it is given the graph as it stood before the event.
    next.apply(record.event, graph);
    const bool changed = graph.apply(record.event);
    hash = next;
    if (record.state_version_after != graph.version)
      throw ReplayError::state_version_diverged(i, graph.version, record.state_version_after);

    std::string expected;
    if (record.schema_version == 1) {
      // The legacy hash is recomputed only when the event changed the graph; otherwise the last
      // one still holds.
      if (changed) legacy_hash = graph.legacy_state_hash();
      expected = legacy_hash;
    } else {
      // No longer needed, since the schema check above bars a return to version 1.
      legacy_hash.clear();
      expected = hash.digest(graph.version);
    }
    if (record.state_hash_after != expected) throw ReplayError::state_hash_diverged(i);
    seen.insert(record.id);
    previous_schema = record.schema_version;
  }
  return graph;
}

}  // namespace nyx::state_graph
