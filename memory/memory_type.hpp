#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"

namespace nyx::memory {

// The kind of a memory, in declared order.
enum class MemoryType : std::uint8_t { Episodic, Semantic, Procedural, Working };

// "episodic", "semantic", "procedural", "working".
std::string_view memory_type_name(MemoryType type);

// From one of the four names, or from an object with one of them as its only
// key and null as its value. Throws json::Error otherwise ("unknown variant
// `Episodic`, expected one of ...").
MemoryType memory_type_from_json(const json::Value& value);

}  // namespace nyx::memory
