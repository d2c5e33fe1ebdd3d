/*
 * Checks the room left before each addition, so the unsigned byte total stops at the 64-bit
 * maximum instead of wrapping round to a small number.
 */
#include "core/persistence/artifact_restore_capacity.hpp"

#include <limits>

namespace nyx::persistence {

ArtifactDemand artifact_demand(const store::SessionSnapshotV1& snapshot) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  ArtifactDemand demand{snapshot.artifacts.size(), 0};
  for (const auto& artifact : snapshot.artifacts) {
    const std::uint64_t size = artifact.content.size();
    demand.bytes = size > kMax - demand.bytes ? kMax : demand.bytes + size;
  }
  return demand;
}

}  // namespace nyx::persistence
