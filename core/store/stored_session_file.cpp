/*
 * Reads session and checkpoint documents from disk and turns them into typed values. A session
 * document is parsed to plain JSON first and then classified by its members, while a checkpoint is
 * parsed straight into its type and then checked for version. Parse and version failures of a
 * session file are rethrown with the path and the original error nested inside; a checkpoint's
 * version error passes through as it is.
 */
#include "core/store/stored_session_file.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "core/store/json_document.hpp"
#include "core/store/session_store.hpp"

namespace nyx::store {

// The snapshot keeps its id inside the nested session record, the bare form directly. The
// non-const overload in the header goes through this one.
const std::string& StoredSessionFile::id() const {
  if (const auto* s = std::get_if<SessionSnapshotV1>(&content)) return s->session.id;
  return std::get<SessionData>(content).id;
}

boost::asio::awaitable<StoredSessionFile> read_session_file_at(std::filesystem::path path,
                                                               std::uint64_t limit) {
  // Outside the try blocks, so a failure to read the file or a breach of the limit is not
  // relabelled as a parse error.
  const std::string bytes = co_await read_json_document(path, "session file", limit);
  json::Value value;
  try {
    // A repeated member is accepted here and its last value counts, unlike in the checkpoint
    // reader below.
    value = json::parse(bytes, {.duplicates = json::Duplicates::keep_last});
  } catch (const std::exception& e) {
    throw Error(fmt::format("Failed to parse session file: {}", path.string()), e);
  }
  // One of the two members is enough. A damaged snapshot that has lost one of them then fails as a
  // snapshot instead of being tried as a bare record.
  if (value.is_object() && (value.contains("schema_version") || value.contains("session"))) {
    SessionSnapshotV1 snapshot;
    try {
      snapshot = SessionSnapshotV1::from_json(value);
    } catch (const std::exception& e) {
      throw Error(fmt::format("Failed to parse session snapshot: {}", path.string()), e);
    }
    // A separate step from parsing, so that a well-formed snapshot of an unsupported version gets
    // its own message.
    try {
      snapshot.ensure_supported_version();
    } catch (const Error& e) {
      throw Error(fmt::format("Session snapshot is not loadable: {}", path.string()), e);
    }
    co_return StoredSessionFile{std::move(snapshot)};
  }
  try {
    // Values that are not objects also end up here and are left to the record's own reader to
    // judge.
    co_return StoredSessionFile{SessionData::from_json(value)};
  } catch (const std::exception& e) {
    throw Error(fmt::format("Failed to parse legacy session file: {}", path.string()), e);
  }
}

namespace {

// The label names the kind of document both to the file reader and in the parse error.
template <class Checkpoint>
boost::asio::awaitable<Checkpoint> read_checkpoint(std::filesystem::path path, std::uint64_t limit,
                                                   std::string label) {
  const std::string bytes = co_await read_json_document(path, label, limit);
  Checkpoint checkpoint;
  try {
    // A field given twice is refused, as in the side lists.
    checkpoint = json::from_text<Checkpoint>(bytes, json::kRecordParse);
  } catch (const std::exception& e) {
    throw Error(fmt::format("Failed to parse {} from {}", label, path.string()), e);
  }
  co_return checkpoint;
}

}  // namespace

boost::asio::awaitable<persistence::LoopCheckpoint> read_loop_checkpoint_at(std::filesystem::path path,
                                                                            std::uint64_t limit) {
  auto checkpoint = co_await read_checkpoint<persistence::LoopCheckpoint>(path, limit, "loop checkpoint");
  // Runs after parsing, so a newer checkpoint whose fields no longer parse is reported as a parse
  // failure, not as a version refusal.
  ensure_checkpoint_version(checkpoint);
  co_return checkpoint;
}

boost::asio::awaitable<orchestration::WorkflowCheckpoint> read_workflow_checkpoint_at(
    std::filesystem::path path, std::uint64_t limit) {
  auto checkpoint =
      co_await read_checkpoint<orchestration::WorkflowCheckpoint>(path, limit, "workflow checkpoint");
  ensure_checkpoint_version(checkpoint);
  co_return checkpoint;
}

}  // namespace nyx::store
