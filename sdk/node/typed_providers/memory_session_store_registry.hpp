#pragma once

// In-memory session stores made from JavaScript, found again by instance id.
// The session-options reader sees property values only, so a store object
// reaches the conversion as its id; one registry per process maps ids to
// weak handles, which never keep a store alive: the JavaScript object and
// the sessions built with it hold the strong ones.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/store/memory_session_store.hpp"

namespace nyx::node {

// The native part of a JavaScript MemorySessionStore: a new empty store
// under a new random id, registered from construction to destruction.
class MemorySessionStoreRecord {
 public:
  MemorySessionStoreRecord();
  // Removes the entry under the current `instance_id` only when it is this
  // record's own; the store itself lives on while sessions hold it.
  ~MemorySessionStoreRecord();
  MemorySessionStoreRecord(const MemorySessionStoreRecord&) = delete;
  MemorySessionStoreRecord& operator=(const MemorySessionStoreRecord&) = delete;

  // The host may replace it; the object then selects whatever that id names.
  std::string instance_id;

  const std::shared_ptr<store::MemorySessionStore>& store() const { return store_; }

 private:
  std::shared_ptr<store::MemorySessionStore> store_;
};

// The live store registered under `instance_id`. Throws JsException
// ("GenericFailure") when no id is given, or when the id is unknown or its
// store is gone.
std::shared_ptr<store::MemorySessionStore> resolve_node_memory_session_store(
    const std::optional<std::string>& instance_id);

// Entries held now, stale ones included until the next sweep.
std::size_t memory_session_store_registry_size();

}  // namespace nyx::node
