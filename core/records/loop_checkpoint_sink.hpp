#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace nyx::persistence {

// The per-run checkpoint record; defined with the session stores.
struct LoopCheckpoint;

// Where a loop saves its checkpoints: the session's store, behind an adapter
// that logs its own failures. A loop without a sink (or without a run id)
// saves none.
class LoopCheckpointSink {
 public:
  virtual ~LoopCheckpointSink() = default;

  virtual boost::asio::awaitable<void> save_checkpoint(LoopCheckpoint checkpoint) = 0;
  // The checkpoint last saved for the run, or none; never fails.
  virtual boost::asio::awaitable<std::optional<LoopCheckpoint>> load_latest(std::string run_id) = 0;
};

}  // namespace nyx::persistence
