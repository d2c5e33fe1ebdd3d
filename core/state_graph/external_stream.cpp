/*
 * Rebuilds the position of each external stream by walking a log in order, checking every
 * observation against the cursor left by the earlier ones before advancing it.
 */
#include "core/state_graph/external_stream.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/state_graph/replay_error.hpp"

namespace nyx::state_graph {

std::uint64_t expected_next_sequence(const ExternalCursors& cursors, const StreamKey& key) {
  auto it = cursors.find(key);
  if (it == cursors.end()) return 1;
  const std::uint64_t last = it->second.last_sequence;
  // At the largest value the result stays there, since adding one would wrap to 0.
  return last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
}

ExternalCursors external_cursors(const std::vector<GraphEventRecord>& records) {
  ExternalCursors cursors;
  for (const auto& record : records) {
    const auto* observed = std::get_if<ev::ExternalEventObserved>(&record.event);
    if (!observed) continue;
    StreamKey key{observed->source, observed->stream_id};
    const std::uint64_t expected = expected_next_sequence(cursors, key);
    // Repeats fail as well as gaps: after 1 and 2, a second 2 meets an expected 3 and throws.
    if (observed->sequence != expected) {
      throw ReplayError::invalid_mutation(
          fmt::format("external stream `{}/{}` sequence diverged: expected {}, got {}", observed->source,
                      observed->stream_id, expected, observed->sequence));
    }
    cursors[std::move(key)].observe(observed->sequence, observed->event_id);
  }
  return cursors;
}

}  // namespace nyx::state_graph
