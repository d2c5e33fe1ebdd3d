#pragma once

#include <cstdint>
#include <optional>

#include "base/json/value.hpp"

namespace nyx::json {

// The value as an unsigned 64-bit integer when it is a JSON integer that is
// not negative; nothing for floats (2.0 included), negatives and non-numbers.
inline std::optional<std::uint64_t> as_u64(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace nyx::json
