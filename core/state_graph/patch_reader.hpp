#pragma once

#include <string_view>

#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

// Reads a patch from the host's JSON text: the object form (members in any
// order, others skipped, none twice) or [expected_graph_version, operations];
// each step an object tagged by "op" (a name) or [name, fields…]. Fails with
// json::Error in the stream reader's words, " at line L column C" after each.
GraphPatch read_patch(std::string_view text);

// Reads a free-form JSON value from the host's text (a custom payload): a key
// given twice keeps its last value; nesting is limited like every read here.
Value read_json_value(std::string_view text);

}  // namespace nyx::state_graph
