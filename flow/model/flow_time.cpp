/*
 * Writes, reads and shifts UTC times for the flow model. The two field readers settle what an
 * absent or null field means, then hand any other value to read_flow_time. Sums are capped so that
 * a result of add_flow_millis can still be written as text.
 */
#include "flow/model/flow_time.hpp"

#include <limits>

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/time/rfc3339.hpp"

namespace nyx::flow {

std::string format_flow_time(FlowTime t) {
  return time::format_rfc3339(t, time::UtcSuffix::Z, time::SecondsFormat::AutoSi);
}

std::optional<FlowTime> add_flow_millis(FlowTime t, std::uint64_t millis) {
  constexpr std::uint64_t max_signed = std::numeric_limits<std::int64_t>::max();
  // 9999-12-31T23:59:59Z; every nanosecond of that second is still writable.
  constexpr std::int64_t last_second = 253402300799;
  if (millis > max_signed) return std::nullopt;
  const std::int64_t add_seconds = static_cast<std::int64_t>(millis / 1000);
  // With `t.nanos` below one second the sum stays under 2'000'000'000, so it fits 32 bits and
  // needs at most one carry: 999'500'000 + 1'000'000 leaves 500'000 and carries 1.
  std::uint32_t nanos = t.nanos + static_cast<std::uint32_t>(millis % 1000) * 1'000'000U;
  std::int64_t carry = 0;
  if (nanos >= 1'000'000'000U) {
    nanos -= 1'000'000'000U;
    carry = 1;
  }
  // 128 bits, so the sum cannot overflow before it meets the limit.
  const __int128 seconds = static_cast<__int128>(t.seconds) + add_seconds + carry;
  if (seconds > last_second) return std::nullopt;
  return FlowTime{static_cast<std::int64_t>(seconds), nanos};
}

FlowTime read_flow_time(const json::Value& v) {
  if (!v.is_string()) throw json::invalid_type(v, "an RFC 3339 formatted date and time string");
  try {
    return time::parse_rfc3339(v.get_ref<const std::string&>());
  } catch (const nyx::Error& e) {
    // The reason alone, as a field's message: the value is already named by
    // the record that holds it.
    throw json::Error(e.chain().back());
  }
}

std::optional<FlowTime> read_optional_flow_time(const json::RecordReader& r, std::string_view name) {
  const json::Value* v = r.find(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  return read_flow_time(*v);
}

FlowTime read_required_flow_time(const json::RecordReader& r, std::string_view name) {
  const json::Value* v = r.find(name);
  // A null that is present goes on to read_flow_time and fails there as an invalid type.
  if (v == nullptr) throw json::missing_field(name);
  return read_flow_time(*v);
}

}  // namespace nyx::flow
