/*
 * Runs one biased select over the caller's token, the ended execution and, if a deadline is given,
 * a sleep on the deadline's clock, and turns the index of the branch that finished into the
 * winner.
 */
#include "core/tools/execution_race.hpp"

namespace nyx::tools {

boost::asio::awaitable<ExecutionRaceWinner> first_to_happen(boost::asio::awaitable<void> ended,
                                                            async::CancellationToken caller,
                                                            std::optional<ExecutionDeadline> deadline) {
  if (deadline) {
    auto expired = deadline->clock->sleep(deadline->limit);
    // Argument order settles both ties and the index read below: 0 token, 1 execution, 2 timer.
    auto raced = async::select_biased(std::move(caller), std::move(ended), std::move(expired));
    auto r = co_await std::move(raced);
    co_return r.index() == 0 ? ExecutionRaceWinner::Cancellation
    : r.index() == 1         ? ExecutionRaceWinner::Execution
                             : ExecutionRaceWinner::Timer;
  }
  auto raced = async::select_biased(std::move(caller), std::move(ended));
  auto r = co_await std::move(raced);
  co_return r.index() == 0 ? ExecutionRaceWinner::Cancellation : ExecutionRaceWinner::Execution;
}

}  // namespace nyx::tools
