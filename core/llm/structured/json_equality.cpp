/*
 * Compares JSON values with one rule of its own for numbers, handed to the shared structural
 * comparison as a callback.
 */
#include "core/llm/structured/json_equality.hpp"

#include <cstdint>

#include "base/json/structural_equal.hpp"

namespace nyx::llm::structured {

namespace {

bool is_integer(const json::Value& v) { return v.is_number_integer(); }  // signed or unsigned

bool integers_equal(const json::Value& a, const json::Value& b) {
  if (a.is_number_unsigned() == b.is_number_unsigned()) {
    return a.is_number_unsigned() ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                                  : a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  // With mixed signedness the sign is checked before the cast; otherwise -1 would equal the
  // largest 64-bit unsigned value.
  const json::Value& u = a.is_number_unsigned() ? a : b;
  const json::Value& s = a.is_number_unsigned() ? b : a;
  auto sv = s.get<std::int64_t>();
  return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
}

}  // namespace

bool json_equal(const json::Value& a, const json::Value& b) {
  return json::structurally_equal(a, b, [](const json::Value& x, const json::Value& y) {
    // One integer is enough to settle it: the other must be an integer too, so 1 and 1.0 differ.
    if (is_integer(x) || is_integer(y)) return is_integer(x) && is_integer(y) && integers_equal(x, y);
    return x.type() == y.type() && x == y;
  });
}

}  // namespace nyx::llm::structured
