#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/state_graph/event.hpp"
#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

// A versioned graph of objects and directed relations. Both maps are keyed
// by id in byte order; every walk (writing, hashing, diffing) follows it.
struct StateGraph {
  std::uint64_t version = 0;
  std::map<std::string, GraphObject> objects;
  std::map<std::string, GraphRelation> relations;

  // The one way a graph changes. Checks the event first and, when it passes,
  // applies it and raises the version by 1: true. Kinds that do not touch the
  // graph give false. A refused event throws ReplayError (invalid mutation)
  // and leaves the graph exactly as it was.
  bool apply(const GraphEvent& event);

  // What changed from this graph to `after`, element by element in id order;
  // the graphs' own versions are not compared.
  GraphDiff diff(const StateGraph& after) const;

  // {"version":…,"objects":{…},"relations":{…}}
  void append_json(std::string& out) const;
  std::string to_json() const;

  // SHA-256 of the graph's text, as hex: the hash of old logs.
  std::string legacy_state_hash() const;

  friend bool operator==(const StateGraph&, const StateGraph&) = default;
};

}  // namespace nyx::state_graph
