#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/record_reader.hpp"
#include "base/json/value.hpp"
#include "base/time/timestamp.hpp"

namespace nyx::flow {

// A point in UTC time with nanosecond precision, as every time of the flow
// model is kept.
using FlowTime = time::Timestamp;

// "2025-03-01T12:00:05Z", ".002Z", ".001500Z", ".000000001Z": no fraction for a
// whole second, else the fewest of 3, 6 or 9 digits that are exact.
std::string format_flow_time(FlowTime t);

// `t` plus `millis` milliseconds, or nullopt when the count is beyond a signed
// 64-bit one or the sum lies after 9999-12-31T23:59:59.999999999Z, the last
// instant the text form can hold: a later time would make a log unreadable.
std::optional<FlowTime> add_flow_millis(FlowTime t, std::uint64_t millis);

// Any RFC 3339 date-time string, its offset converted to UTC. A non-string is
// "invalid type: ..., expected an RFC 3339 formatted date and time string",
// bad text fails with the date reader's reason.
FlowTime read_flow_time(const json::Value& v);

// The field `name` of a record: absent or null is no time.
std::optional<FlowTime> read_optional_flow_time(const json::RecordReader& r, std::string_view name);
FlowTime read_required_flow_time(const json::RecordReader& r, std::string_view name);

}  // namespace nyx::flow
