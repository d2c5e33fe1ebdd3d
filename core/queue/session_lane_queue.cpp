#include "core/queue/session_lane_queue.hpp"

#include <exception>
#include <utility>

#include "base/error.hpp"

namespace nyx::queue {
namespace {

async::Awaitable<void> run_command(std::unique_ptr<SessionCommand> command,
                                   async::oneshot::Sender<CommandReply> reply) {
  std::optional<CommandReply> outcome;
  try {
    outcome.emplace(co_await command->execute());
  } catch (const Error& e) {
    outcome.emplace(CommandFailure{std::string(e.what())});
  } catch (const std::exception& e) {
    outcome.emplace(CommandFailure{e.what()});
  }
  reply.send(std::move(*outcome));
}

}  // namespace

async::Awaitable<async::oneshot::Receiver<CommandReply>> SessionLaneQueue::submit_by_tool(
    std::string /*tool_name*/, std::unique_ptr<SessionCommand> command) {
  auto [tx, rx] = async::oneshot::channel<CommandReply>();
  auto task =
      async::spawn(co_await boost::asio::this_coro::executor, run_command(std::move(command), std::move(tx)));
  task.detach();
  co_return std::move(rx);
}

}  // namespace nyx::queue
