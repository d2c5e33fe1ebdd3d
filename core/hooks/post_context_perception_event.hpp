#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of post_context_perception: what gathering context for a prompt found.
struct PostContextPerceptionEvent {
  std::string session_id;
  std::string intent;
  std::string target_type;
  bool success = false;
  std::uint64_t facts_retrieved = 0;
  std::uint64_t files_retrieved = 0;
  std::optional<std::string> error;  // written as null when absent

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const PostContextPerceptionEvent&, const PostContextPerceptionEvent&) = default;
};

}  // namespace nyx::hooks
