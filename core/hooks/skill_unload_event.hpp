#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of skill_unload: a skill was removed. Skills belong to no session.
struct SkillUnloadEvent {
  std::string skill_name;
  std::vector<std::string> tool_names;
  std::uint64_t duration_ms = 0;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const SkillUnloadEvent&, const SkillUnloadEvent&) = default;
};

}  // namespace nyx::hooks
