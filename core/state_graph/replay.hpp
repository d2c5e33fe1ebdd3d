#pragma once

#include <vector>

#include "core/state_graph/event.hpp"
#include "core/state_graph/graph.hpp"

namespace nyx::state_graph {

// Replays a log from the empty graph, testing every record against the state
// it claims: schema, sequence, cause, id, hash chain, versions and state hash.
// Gives the graph the log ends in; throws the first ReplayError.
StateGraph replay_strict(const std::vector<GraphEventRecord>& records);

}  // namespace nyx::state_graph
