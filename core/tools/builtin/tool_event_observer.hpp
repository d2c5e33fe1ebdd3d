#pragma once

#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "async/mpsc.hpp"
#include "core/tools/tool_stream_event.hpp"
#include "core/workspace/command_runner.hpp"

namespace nyx::tools::builtin {

// One bash call's view of its command's output: each piece goes on to the
// call's tool stream as it arrives (one event per piece, never split or
// merged), and the runner's closing summary is kept for the output metadata.
class ToolEventObserver final : public workspace::CommandOutputObserver {
 public:
  // Without a stream sender pieces are dropped; the summary is still kept.
  explicit ToolEventObserver(std::optional<async::mpsc::Sender<ToolStreamEvent>> stream_tx)
      : stream_tx_(std::move(stream_tx)) {}

  // Waits while the stream is full, so a slow reader slows the command's
  // reading; a closed stream is ignored.
  boost::asio::awaitable<void> on_output_delta(std::string text) override;
  boost::asio::awaitable<void> on_output_complete(workspace::CommandOutputSummary summary) override;

  // The last summary reported, if any.
  std::optional<workspace::CommandOutputSummary> summary() const;

 private:
  std::optional<async::mpsc::Sender<ToolStreamEvent>> stream_tx_;
  mutable std::mutex mu_;
  std::optional<workspace::CommandOutputSummary> summary_;
};

}  // namespace nyx::tools::builtin
