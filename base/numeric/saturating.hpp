#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

// Unsigned arithmetic that stops at the ends of the type instead of wrapping.
namespace nyx::numeric {

template <std::unsigned_integral T>
constexpr T saturating_add(T a, T b) {
  const T sum = a + b;
  return sum < a ? std::numeric_limits<T>::max() : sum;
}

template <std::unsigned_integral T>
constexpr T saturating_sub(T a, T b) {
  return a > b ? a - b : T{0};
}

template <std::unsigned_integral T>
constexpr T saturating_mul(T a, T b) {
  if (a != 0 && b > std::numeric_limits<T>::max() / a) return std::numeric_limits<T>::max();
  return a * b;
}

// A signed count from a host where a negative one means none.
constexpr std::uint64_t non_negative(std::int64_t value) {
  return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace nyx::numeric
