#pragma once

#include <string_view>
#include <vector>

#include "core/state_graph/event.hpp"

namespace nyx::state_graph {

// Reads an event log: a JSON array of records, each an object (fields in any
// order, unknown members skipped, none twice, absent optional fields as
// absent or null) or an array of the thirteen field values; each event an
// object tagged by "type" or [tag, fields…]. Checks form only; what the
// records say is for replay to judge. Fails with json::Error in the stream
// reader's words, " at line L column C" after each; nothing is returned in
// part.
std::vector<GraphEventRecord> read_event_log(std::string_view text);

}  // namespace nyx::state_graph
