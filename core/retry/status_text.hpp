#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyx::retry {

// The standard reason phrase of an HTTP status ("Too Many Requests" for 429),
// or nothing for a number that has none (529, for instance).
std::optional<std::string_view> canonical_reason(std::uint16_t status);

// A status as messages show it: "429 Too Many Requests", "529 <unknown status code>".
std::string status_text(std::uint16_t status);

// A status outside 100..999 cannot be a real answer; it is reported as 500.
std::uint16_t effective_status(std::uint16_t status);

}  // namespace nyx::retry
