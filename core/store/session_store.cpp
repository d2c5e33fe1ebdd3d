/*
 * Holds the checks made on checkpoints around saving and loading, and the default health check.
 * Loop and workflow checkpoints have parallel overloads, chosen by the checkpoint's type. The load
 * checks run the version test and then the key test, and a failed test throws Error, so returning
 * normally means the checkpoint passed.
 */
#include "core/store/session_store.hpp"

#include <fmt/format.h>

#include "base/debug/quote.hpp"
#include "base/error.hpp"

namespace nyx::store {

// Still a coroutine though it waits for nothing: awaiting it finishes without an error, which is
// how a store that does not override it reports itself usable.
SessionStore::Task<void> SessionStore::health_check() { co_return; }

void ensure_checkpoint_key(std::string_view run_id, const persistence::LoopCheckpoint& checkpoint) {
  // Against its own session, only the key can fail: the one key-mismatch text.
  if (auto error = checkpoint.ownership_error(run_id, checkpoint.session_id)) throw Error(std::move(*error));
}

void ensure_checkpoint_loadable(std::string_view run_id, const persistence::LoopCheckpoint& checkpoint) {
  // Version first, so that a checkpoint which fails both tests is reported as too new and not as
  // belonging to another run.
  ensure_checkpoint_version(checkpoint);
  ensure_checkpoint_key(run_id, checkpoint);
}

void ensure_checkpoint_version(const persistence::LoopCheckpoint& checkpoint) {
  // Equal and older versions pass; with a supported version of 1, only 2 and above throw.
  if (checkpoint.schema_version > persistence::kLoopCheckpointSchemaVersion) {
    throw Error(fmt::format(
        "loop checkpoint for run {} has schema version {} but this build supports at most {}; refusing to "
        "resume from an incompatible future checkpoint",
        checkpoint.run_id, checkpoint.schema_version, persistence::kLoopCheckpointSchemaVersion));
  }
}

void ensure_checkpoint_key(std::string_view workflow_id,
                           const orchestration::WorkflowCheckpoint& checkpoint) {
  // An exact byte comparison, with no folding of case or spaces. Both ids are quoted in the
  // message so that such differences show.
  if (checkpoint.workflow_id != workflow_id) {
    throw Error(fmt::format("workflow checkpoint key mismatch: requested workflow {}, payload belongs to {}",
                            debug::quote(workflow_id), debug::quote(checkpoint.workflow_id)));
  }
}

void ensure_checkpoint_loadable(std::string_view workflow_id,
                                const orchestration::WorkflowCheckpoint& checkpoint) {
  ensure_checkpoint_version(checkpoint);
  ensure_checkpoint_key(workflow_id, checkpoint);
}

void ensure_checkpoint_version(const orchestration::WorkflowCheckpoint& checkpoint) {
  if (checkpoint.schema_version > orchestration::kWorkflowCheckpointSchemaVersion) {
    throw Error(fmt::format(
        "workflow checkpoint {} has schema version {} but this build supports at most {}; refusing to resume "
        "from an incompatible future checkpoint",
        checkpoint.workflow_id, checkpoint.schema_version, orchestration::kWorkflowCheckpointSchemaVersion));
  }
}

}  // namespace nyx::store
