#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of post_memory_recall: what a memory search found.
struct PostMemoryRecallEvent {
  std::string session_id;
  std::string query;
  std::string memory_type;
  std::uint64_t facts_retrieved = 0;
  bool success = false;
  std::optional<std::string> error;  // written as null when absent

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PostMemoryRecallEvent&, const PostMemoryRecallEvent&) = default;
};

}  // namespace nyx::hooks
