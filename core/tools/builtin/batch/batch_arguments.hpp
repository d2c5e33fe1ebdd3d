#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json/value.hpp"

namespace nyx::tools::builtin {

inline constexpr std::size_t kMaxBatchInvocations = 32;
inline constexpr std::uint64_t kDefaultBatchConcurrency = 8;
inline constexpr std::uint64_t kMaxBatchConcurrency = 16;

// One element of "invocations". An element that is not an object gives the
// empty name, no id and empty arguments.
struct BatchInvocation {
  std::size_t index = 0;
  std::string tool;               // empty when "tool" is missing or not a string
  std::optional<std::string> id;  // "id" when it is a string
  json::Value args;               // "args" as given (null included); {} when absent
};

struct BatchArguments {
  std::vector<BatchInvocation> invocations;
  std::uint64_t requested_concurrency = kDefaultBatchConcurrency;  // after defaulting and lowering
};

// The checks in their order; the first failure gives its message.
std::variant<BatchArguments, std::string> read_batch_arguments(const json::Value& args);

}  // namespace nyx::tools::builtin
