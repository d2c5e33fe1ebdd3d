#pragma once

#include <cstdint>
#include <string_view>

namespace nyx::node {

// A count given as a JavaScript number: finite, whole, not negative and no
// larger than 2^53 - 1, the largest integer a double holds exactly. Throws
// JsException "{name} must be a non-negative integer" otherwise.
std::uint64_t whole_number_option(double value, std::string_view name);

// Milliseconds given as a JavaScript number: the fraction cut off, negatives
// and NaN 0, values beyond the 64-bit range the largest one.
std::uint64_t milliseconds_option(double value);

}  // namespace nyx::node
