#pragma once

#include <cstdint>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::store {

// How much of the context window a saved session was using.
struct ContextUsage {
  std::uint64_t used_tokens = 0;
  std::uint64_t max_tokens = 0;
  float percent = 0;
  std::uint64_t turns = 0;

  // Every key, always; every key required when read.
  void to_json(json::Writer& w) const;
  static ContextUsage from_json(const json::Value& v);

  friend bool operator==(const ContextUsage&, const ContextUsage&) = default;
};

}  // namespace nyx::store
