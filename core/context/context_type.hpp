#pragma once

#include <cstdint>
#include <string_view>

namespace nyx::context {

// The kind of a context item.
enum class ContextType : std::uint8_t { Memory = 0, Resource = 1, Skill = 2 };

// "Memory", "Resource" or "Skill", as written into XML and group keys.
constexpr std::string_view context_type_name(ContextType type) {
  switch (type) {
    case ContextType::Memory: return "Memory";
    case ContextType::Resource: return "Resource";
    case ContextType::Skill: return "Skill";
  }
  return "Memory";
}

}  // namespace nyx::context
