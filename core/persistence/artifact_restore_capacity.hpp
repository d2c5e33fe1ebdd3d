#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/store/session_snapshot.hpp"

namespace nyx::persistence {

// How many artifacts a snapshot holds and the sum of their content sizes
// (saturating at the largest 64-bit value).
struct ArtifactDemand {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
};
ArtifactDemand artifact_demand(const store::SessionSnapshotV1& snapshot);

// Raises a session's artifact store limits (the defaults when unset) so that
// every artifact of the snapshot fits and a restore evicts nothing. `Limits`
// is any pair of `max_artifacts` and `max_bytes`.
template <class Limits>
void ensure_artifact_restore_capacity(std::optional<Limits>& limits,
                                      const store::SessionSnapshotV1& snapshot) {
  const ArtifactDemand demand = artifact_demand(snapshot);
  Limits raised = limits ? *limits : Limits{};
  if (!limits) {
    raised.max_artifacts = tools::ArtifactStore::kDefaultMaxArtifacts;
    raised.max_bytes = tools::ArtifactStore::kDefaultMaxBytes;
  }
  raised.max_artifacts = std::max<std::size_t>(raised.max_artifacts, demand.count);
  raised.max_bytes = static_cast<decltype(raised.max_bytes)>(
      std::max<std::uint64_t>(static_cast<std::uint64_t>(raised.max_bytes), demand.bytes));
  limits = raised;
}

}  // namespace nyx::persistence
