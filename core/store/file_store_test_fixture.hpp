/*
 * Gives each test a private directory and a small runtime, so that coroutine-based store calls can
 * be written as plain blocking statements. A test opens a store, passes its awaitables to run() or
 * error_of(), and compares the results with records from the static builders. The remaining
 * helpers look at the disk directly, to check what the store really left there.
 */
#pragma once

// Test support shared by the file store's tests: a store in a fresh
// directory, run to completion on a small runtime, and record builders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "async/runtime.hpp"
#include "core/store/file_session_store.hpp"
#include "testing/error_of.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::store {

class FileStoreTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> op) {
    return rt.block_on(std::move(op));
  }
  template <class T>
  std::string error_of(boost::asio::awaitable<T> op) {
    return testing::error_of(rt, std::move(op));
  }
  // Each call creates another store object over the same directory, so a test can reopen it and
  // see what persisted.
  std::shared_ptr<FileSessionStore> open(FileSessionStore::Options options = {}) {
    return run(FileSessionStore::create(tmp / "store", options));
  }

  static SessionData record(std::string id) {
    SessionData d;
    d.id = std::move(id);
    return d;
  }
  static runs::RunRecord run_record(std::string id, std::string session) {
    runs::RunRecord r;
    r.snapshot.id = std::move(id);
    r.snapshot.session_id = std::move(session);
    return r;
  }
  static trace::TraceEvent trace_event(std::string name) {
    return trace::TraceEvent::tool_execution(std::move(name), true, 0, std::chrono::nanoseconds(1), 0,
                                             std::nullopt);
  }
  // The version is a parameter so that a test can build a checkpoint with a different schema
  // version.
  static persistence::LoopCheckpoint checkpoint(std::string run_id, std::uint32_t version = 1) {
    persistence::LoopCheckpoint c;
    c.schema_version = version;
    c.run_id = std::move(run_id);
    c.session_id = "s1";
    return c;
  }
  static SessionSnapshotV1 snapshot_of(std::string id) {
    SessionSnapshotV1 s;
    s.session = record(std::move(id));
    return s;
  }

  // Every path below `root`, relative, directories with a trailing "/".
  static std::set<std::string> tree(const std::filesystem::path& root) {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      auto rel = std::filesystem::relative(e.path(), root).string();
      out.insert(e.is_directory() ? rel + "/" : rel);
    }
    return out;
  }
  // Does not follow links, and the mask drops the file type bits: 0100600 becomes 0600.
  static mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // Members are destroyed in reverse order, so the directory goes while the runtime still exists.
  async::Runtime rt{{.worker_threads = 2, .blocking_threads = 4}};
  testing::TempDir tmp{"nyx-file-store"};
};

}  // namespace nyx::store
