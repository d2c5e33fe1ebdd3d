#pragma once

#include <cstdint>

#include "base/json/structural_equal.hpp"
#include "base/json/value.hpp"

namespace nyx::json {

// Whether two JSON values are the same: a double never equals an integer
// (1 is not 1.0); integers compare by value, whichever way they are stored.
inline bool same_json(const Value& a, const Value& b) {
  return structurally_equal(a, b, [](const Value& x, const Value& y) {
    if (x.is_number_float() || y.is_number_float()) {
      if (!x.is_number_float() || !y.is_number_float()) return false;
      const double l = x.get<double>(), r = y.get<double>();
      return l == r || (l != l && r != r);
    }
    if (x.is_number_integer() && y.is_number_integer()) {
      const bool xneg = x.is_number_unsigned() ? false : x.get<std::int64_t>() < 0;
      const bool yneg = y.is_number_unsigned() ? false : y.get<std::int64_t>() < 0;
      if (xneg || yneg) return xneg && yneg && x.get<std::int64_t>() == y.get<std::int64_t>();
      return x.get<std::uint64_t>() == y.get<std::uint64_t>();
    }
    return x == y;
  });
}

}  // namespace nyx::json
