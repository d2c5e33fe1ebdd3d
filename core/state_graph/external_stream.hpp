#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/state_graph/event.hpp"
#include "core/state_graph/types.hpp"

namespace nyx::state_graph {

// One event of a stream outside the runtime, offered for projection.
struct ExternalEvent {
  std::string source;
  std::string stream_id;
  std::uint64_t sequence = 0;  // the stream's first event is 1
  std::string event_id;
  std::string name;  // dotted; behaviors match the observed record by it
  Value payload;
};

enum class ExternalProjectionOutcome { applied, duplicate };

// Where one stream stands: derived from the log's observed records, never
// stored, so a restored or forked runtime knows exactly what its log holds.
struct ExternalCursor {
  std::uint64_t last_sequence = 0;
  std::map<std::uint64_t, std::string> event_ids;  // by sequence, every observed one

  void observe(std::uint64_t sequence, std::string event_id) {
    last_sequence = sequence;
    event_ids[sequence] = std::move(event_id);
  }
};

using StreamKey = std::pair<std::string, std::string>;  // source, stream id
using ExternalCursors = std::map<StreamKey, ExternalCursor>;

// 1 for a stream without a cursor, else the one after the last (saturating).
std::uint64_t expected_next_sequence(const ExternalCursors& cursors, const StreamKey& key);

// The cursors a log stands for. A stream whose observed sequences do not run
// 1, 2, 3, ... in log order throws ReplayError (invalid mutation).
ExternalCursors external_cursors(const std::vector<GraphEventRecord>& records);

}  // namespace nyx::state_graph
