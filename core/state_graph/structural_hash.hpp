#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/state_graph/event.hpp"
#include "core/state_graph/graph.hpp"
#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

using Contribution = std::array<std::uint8_t, 32>;

// SHA-256 of "object\0" (or "relation\0") and the element's compact text.
Contribution contribution(const GraphObject& object);
Contribution contribution(const GraphRelation& relation);

// The sum of the contributions of every element of a graph, modulo 2^256
// (32 bytes, big-endian): independent of the order elements came in, and
// kept up to date per event without walking the graph.
class StructuralHash {
 public:
  static StructuralHash from_graph(const StateGraph& graph);

  void add(const Contribution& c);
  void subtract(const Contribution& c);

  // Changes the hash for one event; `graph` is the graph before it. Checks
  // only that an updated or removed element exists (ReplayError otherwise,
  // the hash unchanged): callers apply the event to a copy first.
  void apply(const GraphEvent& event, const StateGraph& graph);

  // The schema-2 state hash: SHA-256 of "nyx-state-graph-v2\0", the version
  // as 8 bytes big-endian and the 32 bytes of the sum, as hex.
  std::string digest(std::uint64_t version) const;

  const Contribution& bytes() const { return sum_; }
  friend bool operator==(const StructuralHash&, const StructuralHash&) = default;

 private:
  Contribution sum_{};
};

// SHA-256 (hex) of the record's fields but its own hash, every key sorted at
// every depth, absent optional fields as null.
std::string record_hash(const GraphEventRecord& record);

}  // namespace nyx::state_graph
