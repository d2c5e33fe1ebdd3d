#pragma once

#include <concepts>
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

}  // namespace nyx::numeric
