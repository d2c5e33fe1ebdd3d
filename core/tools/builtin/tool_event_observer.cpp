/*
 * Forwards output pieces to the call's stream and keeps the latest summary behind a mutex, so
 * reporting and reading it may happen on different threads.
 */
#include "core/tools/builtin/tool_event_observer.hpp"

namespace nyx::tools::builtin {

boost::asio::awaitable<void> ToolEventObserver::on_output_delta(std::string text) {
  if (!stream_tx_) co_return;
  auto sent = stream_tx_->send(ToolStreamEvent{std::move(text)});
  co_await std::move(sent);  // a closed stream gives the event back, which is dropped
}

boost::asio::awaitable<void> ToolEventObserver::on_output_complete(workspace::CommandOutputSummary summary) {
  // The coroutine never suspends while holding the lock.
  std::lock_guard lock(mu_);
  summary_ = summary;
  co_return;
}

std::optional<workspace::CommandOutputSummary> ToolEventObserver::summary() const {
  std::lock_guard lock(mu_);
  return summary_;
}

}  // namespace nyx::tools::builtin
