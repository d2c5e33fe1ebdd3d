#pragma once

#include <memory>

#include "core/records/loop_checkpoint_sink.hpp"

namespace nyx::store {
class SessionStore;
}

namespace nyx::persistence {

// Writes a loop's checkpoints into the session's store. Never fails the run:
// a store failure is logged at warn and dropped.
class SessionStoreCheckpointSink final : public LoopCheckpointSink {
 public:
  explicit SessionStoreCheckpointSink(std::shared_ptr<store::SessionStore> store);

  // Keyed by the checkpoint's own run id (the empty one included).
  boost::asio::awaitable<void> save_checkpoint(LoopCheckpoint checkpoint) override;
  // What the store keeps for the run; none on failure.
  boost::asio::awaitable<std::optional<LoopCheckpoint>> load_latest(std::string run_id) override;

 private:
  std::shared_ptr<store::SessionStore> store_;
};

}  // namespace nyx::persistence
