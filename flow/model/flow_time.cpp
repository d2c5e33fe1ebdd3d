#include "flow/model/flow_time.hpp"

#include "base/error.hpp"
#include "base/json/error.hpp"
#include "base/time/rfc3339.hpp"

namespace nyx::flow {

std::string format_flow_time(FlowTime t) {
  return time::format_rfc3339(t, time::UtcSuffix::Z, time::SecondsFormat::AutoSi);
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
  if (v == nullptr) throw json::missing_field(name);
  return read_flow_time(*v);
}

}  // namespace nyx::flow
