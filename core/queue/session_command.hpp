#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/json/value.hpp"

namespace nyx::queue {

// One unit of work submitted to a session's lane queue; the queue reports its
// type and payload with it (for example to a host that handles a lane).
class SessionCommand {
 public:
  virtual ~SessionCommand() = default;

  // Runs the command; its failure is the command's error.
  virtual boost::asio::awaitable<json::Value> execute() = 0;
  virtual std::string command_type() const = 0;
  virtual json::Value payload() const = 0;
  // Whether another attempt may follow one that failed or was dropped: false
  // once the command's work may have had effects.
  virtual bool repeatable() const { return true; }
  // Whether the command's caller has given it up (was cancelled).
  virtual bool abandoned() const { return false; }
};

// A session's command queue, with the broadcast on which it publishes its own
// events. Tool calls of a session that has one run through it; a session
// without one runs them directly.
class SessionLaneQueue;

}  // namespace nyx::queue
