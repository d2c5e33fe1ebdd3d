#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"
#include "core/context/context_type.hpp"

namespace nyx::context {

// What a context provider is asked: the user's prompt and the limits of the answer.
struct ContextQuery {
  std::string query;
  std::vector<ContextType> context_types{ContextType::Resource};
  std::optional<std::string> session_id;
  std::map<std::string, json::Value> options;
  std::uint64_t max_results = 10;
  std::uint64_t max_tokens = 4000;
  // Carried for providers of hosts; none of this system's providers reads it.
  std::uint8_t mode = 1;

  static ContextQuery create(std::string query);
  ContextQuery with_session_id(std::string id) &&;
};

}  // namespace nyx::context
