#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nyx::text {

// An unsigned decimal number as settings and cursors give it: an optional
// leading "+" and one or more ASCII digits, nothing else (no white space, no
// "-"). A value that does not fit 64 bits is nothing.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view s);

}  // namespace nyx::text
