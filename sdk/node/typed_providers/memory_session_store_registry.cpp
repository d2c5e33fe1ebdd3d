#include "sdk/node/typed_providers/memory_session_store_registry.hpp"

#include <mutex>
#include <unordered_map>

#include "core/host_env/host_env.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

namespace {

struct MemoryStoreRegistry {
  std::mutex mu;
  std::unordered_map<std::string, std::weak_ptr<store::MemorySessionStore>> entries;

  // Caller holds `mu`. Nothing but map bookkeeping happens under the lock:
  // no store is destroyed here (an expired handle owns none).
  void sweep() {
    std::erase_if(entries, [](const auto& entry) { return entry.second.expired(); });
  }
};

// Shared by every environment that loads the module; never destroyed, so a
// finaliser running at process exit still finds it.
MemoryStoreRegistry& memory_store_registry() {
  static auto* registry = new MemoryStoreRegistry();
  return *registry;
}

bool registry_entry_is_own(const std::weak_ptr<store::MemorySessionStore>& entry,
                           const std::shared_ptr<store::MemorySessionStore>& own) {
  return !entry.owner_before(own) && !own.owner_before(entry);
}

}  // namespace

MemorySessionStoreRecord::MemorySessionStoreRecord()
    : instance_id(host_env::HostEnv::system().next_id()),
      store_(std::make_shared<store::MemorySessionStore>()) {
  auto& registry = memory_store_registry();
  std::lock_guard lock(registry.mu);
  registry.sweep();
  registry.entries.insert_or_assign(instance_id, std::weak_ptr(store_));
}

MemorySessionStoreRecord::~MemorySessionStoreRecord() {
  auto& registry = memory_store_registry();
  std::lock_guard lock(registry.mu);
  auto it = registry.entries.find(instance_id);
  if (it != registry.entries.end() && registry_entry_is_own(it->second, store_)) registry.entries.erase(it);
}

std::shared_ptr<store::MemorySessionStore> resolve_node_memory_session_store(
    const std::optional<std::string>& instance_id) {
  if (!instance_id) {
    throw JsException(
        std::string(kGenericFailure),
        "MemorySessionStore identity is missing; pass the original MemorySessionStore instance");
  }
  std::weak_ptr<store::MemorySessionStore> found;
  {
    auto& registry = memory_store_registry();
    std::lock_guard lock(registry.mu);
    registry.sweep();
    if (auto it = registry.entries.find(*instance_id); it != registry.entries.end()) found = it->second;
  }
  // After unlocking: a store that died in between is reported like an unknown id.
  if (auto store = found.lock()) return store;
  throw JsException(std::string(kGenericFailure),
                    "MemorySessionStore identity is invalid or expired; pass the original MemorySessionStore "
                    "instance");
}

std::size_t memory_session_store_registry_size() {
  auto& registry = memory_store_registry();
  std::lock_guard lock(registry.mu);
  return registry.entries.size();
}

}  // namespace nyx::node
