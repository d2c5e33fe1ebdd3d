#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/state_graph/event.hpp"
#include "core/state_graph/graph.hpp"
#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

// The events a patch stands for, in operation order, or the reason it is
// refused. Later operations see the effect of earlier ones through overlays
// on `graph`, which is read in place and never copied.
using PatchValidation = std::variant<std::vector<GraphEvent>, std::string>;

PatchValidation validate_patch(const StateGraph& graph, const GraphPatch& patch);

}  // namespace nyx::state_graph
