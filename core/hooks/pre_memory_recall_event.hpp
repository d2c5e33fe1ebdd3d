#pragma once

#include <cstdint>
#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of pre_memory_recall: memories are about to be searched.
struct PreMemoryRecallEvent {
  std::string session_id;
  std::string query;
  std::string memory_type;
  std::uint64_t max_results = 0;
  std::string working_directory;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PreMemoryRecallEvent&, const PreMemoryRecallEvent&) = default;
};

}  // namespace nyx::hooks
