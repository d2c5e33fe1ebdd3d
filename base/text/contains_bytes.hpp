#pragma once

#include <string_view>

namespace nyx::text {

// Whether `needle` occurs in `haystack`, byte for byte (an empty needle
// always does): the answer of haystack.find(needle) != npos, found faster.
// Where SSE2 is there (all of x86-64), sixteen places are tried at once by
// the needle's first and last bytes, and only the places where both match
// are compared whole.
bool contains_bytes(std::string_view haystack, std::string_view needle);

}  // namespace nyx::text
