/*
 * Converts memory types to and from their JSON names by position in one table.
 */
#include "memory/memory_type.hpp"

#include <array>

#include "base/json/record_reader.hpp"

namespace nyx::memory {

namespace {
// Must keep the enum's order: Procedural has value 2 and `kNames[2]` is "procedural".
constexpr std::array<std::string_view, 4> kNames = {"episodic", "semantic", "procedural", "working"};
}  // namespace

std::string_view memory_type_name(MemoryType type) { return kNames[static_cast<std::size_t>(type)]; }

MemoryType memory_type_from_json(const json::Value& value) {
  return static_cast<MemoryType>(json::read_unit_variant(value, kNames));
}

}  // namespace nyx::memory
