/*
 * Holds the sizes of the long-term store and the two in-memory lists, writes them as one JSON
 * object, and compares by value so results can be checked whole.
 */
#pragma once

#include <cstddef>

#include "base/json/writer.hpp"

namespace nyx::memory {

struct MemoryStats {
  std::size_t long_term_count = 0;
  std::size_t short_term_count = 0;
  std::size_t working_count = 0;

  void to_json(json::Writer& w) const {
    w.begin_object()
        .field("long_term_count", long_term_count)
        .field("short_term_count", short_term_count)
        .field("working_count", working_count)
        .end_object();
  }

  friend bool operator==(const MemoryStats&, const MemoryStats&) = default;
};

}  // namespace nyx::memory
