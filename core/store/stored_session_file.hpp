#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "core/records/loop_checkpoint.hpp"
#include "core/records/workflow_checkpoint.hpp"
#include "core/store/session_data.hpp"
#include "core/store/session_snapshot.hpp"

namespace nyx::store {

// What one session document holds: a whole snapshot, or a bare record (the
// older form, wherever it lies).
struct StoredSessionFile {
  std::variant<SessionSnapshotV1, SessionData> content;

  bool is_snapshot() const { return std::holds_alternative<SessionSnapshotV1>(content); }
  SessionSnapshotV1& snapshot() { return std::get<SessionSnapshotV1>(content); }
  SessionData& record() { return std::get<SessionData>(content); }
  // The session id the document holds.
  const std::string& id() const;
  std::string& id() { return const_cast<std::string&>(std::as_const(*this).id()); }
};

// Reads and classifies one session document: an object with "schema_version"
// or "session" is a snapshot (version 1 only), anything else a bare record.
// The id is not looked at.
boost::asio::awaitable<StoredSessionFile> read_session_file_at(std::filesystem::path path,
                                                               std::uint64_t limit);

// Read one checkpoint document and refuse a version from the future; the key
// is the caller's to check.
boost::asio::awaitable<persistence::LoopCheckpoint> read_loop_checkpoint_at(std::filesystem::path path,
                                                                            std::uint64_t limit);
boost::asio::awaitable<orchestration::WorkflowCheckpoint> read_workflow_checkpoint_at(
    std::filesystem::path path, std::uint64_t limit);

}  // namespace nyx::store
