#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"

namespace nyx::tools::task {

// One delegated task as the model asks for it.
struct TaskParams {
  std::string agent;
  std::string description;
  std::string prompt;
  bool background = false;
  std::optional<std::uint64_t> max_steps;    // in place of the agent's own limit
  std::optional<json::Value> output_schema;  // the answer must satisfy it

  // An object (unknown keys refused, null counting as absent for the two
  // optional fields) or an array of five or six values in field order.
  // Throws json::Error.
  static TaskParams from_json(const json::Value& v);
};

}  // namespace nyx::tools::task
