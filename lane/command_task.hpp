#pragma once

#include <memory>

#include "async/task.hpp"
#include "lane/lane.hpp"

namespace nyx::lane {

class CommandQueue;

// The task of one attempt of an admitted command, started by dispatch: runs
// the attempt under the command's time-out, then settles its outcome. A
// result completes the command; a failure backs off and goes back to its lane
// while retries remain and the command says another attempt is safe, and is
// final otherwise (a dead letter, unless the submitter gave it up). Either way
// the lane's slot is freed and dispatch passes again. A time-out is a failure
// of the attempt; the task's own cancellation (the runtime stopping) is no
// outcome: the task ends with it, and the dropped command closes its
// submitter's channel. Once the slot is freed, the first command the next
// pass starts runs in the same task; a task that found none waits, while the
// scheduler runs, for a later start to hand it one (CommandQueue::wait_for_next).
async::Awaitable<void> run_command(std::shared_ptr<CommandQueue> queue, std::shared_ptr<Lane> lane,
                                   CommandWrapper command);

}  // namespace nyx::lane
