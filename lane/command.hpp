#pragma once

#include <string>
#include <variant>

#include "async/task.hpp"
#include "base/json/value.hpp"
#include "lane/lane_error.hpp"

namespace nyx::lane {

// A unit of work run by a lane. execute() is called once per attempt; it
// returns the result or throws a LaneError (any other exception, an aborted
// socket read included, counts as a CommandError with its text; only the
// lane's own cancellation of the attempt is not a failure). A failure that
// must not be run again, because the work already had effects, is thrown as
// LaneError::UnrecoverableJob: the lane treats it as final whatever retries
// remain.
class Command {
 public:
  virtual ~Command() = default;
  virtual async::Awaitable<json::Value> execute() = 0;
  // A short name of the kind of command; read once, at submission.
  virtual std::string command_type() const = 0;
  // Whether an attempt that the lane's time-out dropped may be run again.
  // A command answers false once its work has started having effects, and
  // the time-out is then final.
  virtual bool repeatable_after_timeout() const { return true; }
  // Whether the submitter has given the command up (its caller was
  // cancelled). A failure is then final and leaves no dead letter: nobody
  // waits for a retry, and nothing failed that anyone should look into.
  virtual bool abandoned() const { return false; }
};

// What a submitter receives once, after the last attempt.
using CommandResult = std::variant<json::Value, LaneError>;

}  // namespace nyx::lane
