#pragma once

#include <string>
#include <variant>

#include "base/json/value.hpp"

namespace nyx::queue {

// A command that failed, with its error text.
struct CommandFailure {
  std::string message;
  friend bool operator==(const CommandFailure&, const CommandFailure&) = default;
};

// What a submitted command sends back through its one-shot result channel.
using CommandReply = std::variant<json::Value, CommandFailure>;

}  // namespace nyx::queue
