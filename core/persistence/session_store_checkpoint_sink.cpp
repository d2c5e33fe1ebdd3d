/*
 * Passes loop checkpoints to a session store and turns its exceptions into warnings, so a caller's
 * run goes on without the checkpoint. Both operations catch the failure, keep its text, and log
 * after the handler.
 */
#include "core/persistence/session_store_checkpoint_sink.hpp"

#include <exception>

#include "base/log.hpp"
#include "core/records/loop_checkpoint.hpp"
#include "core/store/session_store.hpp"

namespace nyx::persistence {
namespace {
constexpr std::string_view kTarget = "nyx_code_core::loop_checkpoint";

}  // namespace

SessionStoreCheckpointSink::SessionStoreCheckpointSink(std::shared_ptr<store::SessionStore> store)
    : store_(std::move(store)) {}

boost::asio::awaitable<void> SessionStoreCheckpointSink::save_checkpoint(LoopCheckpoint checkpoint) {
  // The coroutine frame holds its own reference, so the store outlives the suspension even if the
  // sink is destroyed meanwhile.
  auto store = store_;
  // Copied before checkpoint is moved away below; the warning needs it too.
  std::string run_id = checkpoint.run_id;
  std::string failure;
  try {
    co_await store->save_loop_checkpoint(run_id, std::move(checkpoint));
    co_return;
  } catch (const std::exception& e) {
    failure = e.what();  // an Error gives its whole chain
  }
  NYX_LOG(Warn, kTarget, "Loop checkpoint save failed; live run continues", {"run_id", run_id},
          {"error", failure});
}

boost::asio::awaitable<std::optional<LoopCheckpoint>> SessionStoreCheckpointSink::load_latest(
    std::string run_id) {
  auto store = store_;
  std::string failure;
  try {
    co_return co_await store->load_loop_checkpoint(run_id);
  } catch (const std::exception& e) {
    failure = e.what();  // an Error gives its whole chain
  }
  NYX_LOG(Warn, kTarget, "Loop checkpoint load failed", {"run_id", run_id}, {"error", failure});
  // Callers see the same result for a failed load as for a run with nothing stored; only the log
  // differs.
  co_return std::nullopt;
}

}  // namespace nyx::persistence
