#pragma once

#include <string>
#include <string_view>

#include "base/time/timestamp.hpp"

namespace nyx::time {

// Digits of the fraction of a second. AutoSi writes none for a whole second,
// else 3, 6 or 9: the fewest that are exact. The fixed forms truncate.
enum class SecondsFormat { Secs, Millis, Micros, Nanos, AutoSi };

// How UTC is marked at the end: "Z" or "+00:00".
enum class UtcSuffix { Z, NumericZero };

// "2025-03-01T12:00:05.250Z". Years outside 0..=9999 are written with a sign
// and at least four digits ("+10000", "-0001"); such text is not RFC 3339 and
// parse_rfc3339 refuses it.
std::string format_rfc3339(Timestamp t, UtcSuffix suffix = UtcSuffix::Z,
                           SecondsFormat format = SecondsFormat::AutoSi);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" and converts the
// offset away. Also accepted, as common writers produce them: 't' or ' ' for
// the 'T', 'z' for 'Z', U+2212 for the offset's minus, more than nine
// fraction digits (the rest are dropped) and a leap second ":60" (read as the
// first instant of the next second). Throws nyx::Error: the outermost message
// names the input, the innermost is the reason ("input is out of range",
// "input contains invalid characters", "premature end of input", "trailing
// input").
Timestamp parse_rfc3339(std::string_view text);

}  // namespace nyx::time
