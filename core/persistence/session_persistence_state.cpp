#include "core/persistence/session_persistence_state.hpp"

namespace nyx::persistence {

void SessionPersistenceState::restore(store::SessionData data) {
  total_usage = data.total_usage;
  tasks = data.tasks;
  last_saved = std::move(data);
}

}  // namespace nyx::persistence
