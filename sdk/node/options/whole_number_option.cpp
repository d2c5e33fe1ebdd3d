/*
 * Turns JavaScript doubles into 64-bit integers in two ways: counts must be exact or are refused,
 * while durations are forced into range.
 */
#include "sdk/node/options/whole_number_option.hpp"

#include <cmath>
#include <string>

#include "core/config/saturating_cast.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

std::uint64_t whole_number_option(double value, std::string_view name) {
  constexpr double kMaxSafeInteger = 9007199254740991.0;
  // NaN fails every comparison, so it is refused with the infinities.
  if (!(value >= 0.0 && value <= kMaxSafeInteger) || std::trunc(value) != value)
    throw JsException(std::string(kGenericFailure), std::string(name) + " must be a non-negative integer");
  // Only whole values up to 2^53 - 1 get here, so the cast loses nothing.
  return static_cast<std::uint64_t>(value);
}

std::uint64_t milliseconds_option(double value) { return config::saturating_cast<std::uint64_t>(value); }

}  // namespace nyx::node
