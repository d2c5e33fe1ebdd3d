#include "sdk/node/typed_providers/memory_session_store_registry.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "async/runtime.hpp"
#include "sdk/node/options/js_failure_test_support.hpp"

namespace nyx::node {
namespace {

const std::string kRegistryExpired =
    "GenericFailure: MemorySessionStore identity is invalid or expired; pass the original MemorySessionStore "
    "instance";

std::string registry_failure_of(std::optional<std::string> id) {
  return test::failure_of([&] { resolve_node_memory_session_store(id); });
}

// Live entries only: a resolution sweeps the stale ones first.
std::size_t registry_live_size() {
  registry_failure_of("");
  return memory_session_store_registry_size();
}

TEST(MemorySessionStoreRegistry, EachRecordHasItsOwnIdAndStore) {
  MemorySessionStoreRecord a;
  MemorySessionStoreRecord b;
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(a.instance_id, uuid_v4)) << a.instance_id;
  EXPECT_NE(a.instance_id, b.instance_id);
  EXPECT_EQ(resolve_node_memory_session_store(a.instance_id), a.store());
  EXPECT_EQ(resolve_node_memory_session_store(b.instance_id), b.store());

  // A session saved through one store is not found through the other.
  async::Runtime rt({.worker_threads = 1});
  store::SessionData data;
  data.id = "s1";
  rt.block_on(a.store()->save(data));
  EXPECT_TRUE(rt.block_on(resolve_node_memory_session_store(a.instance_id)->exists("s1")));
  EXPECT_FALSE(rt.block_on(resolve_node_memory_session_store(b.instance_id)->exists("s1")));
}

TEST(MemorySessionStoreRegistry, MissingUnknownAndCollectedIdsFail) {
  EXPECT_EQ(registry_failure_of(std::nullopt),
            "GenericFailure: MemorySessionStore identity is missing; pass the original MemorySessionStore "
            "instance");
  EXPECT_EQ(registry_failure_of(""), kRegistryExpired);
  EXPECT_EQ(registry_failure_of("not-an-id"), kRegistryExpired);

  std::string id;
  std::shared_ptr<store::MemorySessionStore> held_by_session;
  {
    MemorySessionStoreRecord record;
    id = record.instance_id;
    held_by_session = resolve_node_memory_session_store(id);
  }
  // The object is gone: its id no longer resolves, though a session keeps the store.
  EXPECT_EQ(registry_failure_of(id), kRegistryExpired);
  EXPECT_NE(held_by_session, nullptr);
}

TEST(MemorySessionStoreRegistry, RemovalTouchesOnlyTheRecordsOwnEntryAndSweepsTheStale) {
  const std::size_t live = registry_live_size();
  auto b = std::make_unique<MemorySessionStoreRecord>();
  std::string a_original;
  {
    MemorySessionStoreRecord a;
    a_original = a.instance_id;
    // Renamed to b's id: a then selects b's store, and its end must not remove b's entry.
    a.instance_id = b->instance_id;
    EXPECT_EQ(resolve_node_memory_session_store(a.instance_id), b->store());
    EXPECT_EQ(memory_session_store_registry_size(), live + 2);
  }
  EXPECT_EQ(resolve_node_memory_session_store(b->instance_id), b->store());
  // a's entry is left behind with its store dead: the resolution above swept it.
  EXPECT_EQ(memory_session_store_registry_size(), live + 1);
  EXPECT_EQ(registry_failure_of(a_original), kRegistryExpired);

  // A stale entry also goes at the next construction.
  {
    MemorySessionStoreRecord c;
    c.instance_id = "renamed";
  }
  EXPECT_EQ(memory_session_store_registry_size(), live + 2);
  MemorySessionStoreRecord d;
  EXPECT_EQ(memory_session_store_registry_size(), live + 2);
  b.reset();
  EXPECT_EQ(memory_session_store_registry_size(), live + 1);
}

}  // namespace
}  // namespace nyx::node
