#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// The payload of skill_load: a skill was registered. Skills belong to no session.
struct SkillLoadEvent {
  std::string skill_name;
  std::vector<std::string> tool_names;
  std::optional<std::string> version;      // written as null when absent
  std::optional<std::string> description;  // written as null when absent
  std::int64_t loaded_at = 0;

  // Keys in byte order.
  void to_json(json::Writer& w) const;
  friend bool operator==(const SkillLoadEvent&, const SkillLoadEvent&) = default;
};

}  // namespace nyx::hooks
