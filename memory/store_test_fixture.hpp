/*
 * Gives store tests a runtime, a temporary directory and a date source driven by hand. Tests open
 * the store, pass its coroutines to `run`, which blocks until they finish, and move time with
 * `advance_days`. Members initialise in declared order, which matters because `dir` is built from
 * `tmp` and `dates` from `clock`.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/time/rfc3339.hpp"
#include "memory/file_memory_store.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::memory {

// A store in a fresh directory whose dates follow a manual clock.
class StoreTest : public ::testing::Test {
 protected:
  static inline const time::Timestamp kStart = time::parse_rfc3339("2025-03-01T12:00:00Z");

  async::Runtime rt{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 4}};
  nyx::testing::TempDir tmp{"nyx-memory"};
  std::filesystem::path dir = tmp / "mem";
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  DateClock dates = DateClock::following(clock, kStart);

  // May be called again within a test to reopen the same directory with the same dates.
  std::shared_ptr<FileMemoryStore> open() { return rt.block_on(FileMemoryStore::open(dir, dates)); }
  template <class T>
  T run(async::Awaitable<T> work) {
    return rt.block_on(std::move(work));
  }
  void advance_days(int days) { clock->advance(std::chrono::hours(24 * days)); }

  MemoryItem item(std::string id, std::string content, float importance = 0.5f) {
    auto m = MemoryItem::create(std::move(content), dates.now()).with_importance(importance);
    // Replaces the random id so that tests can name the item and its file.
    m.id = std::move(id);
    return m;
  }

  std::string read(const std::filesystem::path& p) const {
    // `tmp.read` is given a path relative to the temporary root, while callers pass one that
    // includes it.
    return tmp.read(std::filesystem::relative(p, tmp.path()));
  }
  std::set<std::string> item_files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "items"))
      names.insert(e.path().filename());
    return names;
  }
};

}  // namespace nyx::memory
