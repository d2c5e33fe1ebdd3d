/*
 * Writes a cost record as a JSON object and reads it back from an object or an array. Both
 * directions use the same field names, and reading fails with an exception when a required field
 * is missing.
 */
#include "core/telemetry/llm_cost_record.hpp"

#include <cmath>
#include <string_view>

#include "base/json/record_reader.hpp"
#include "base/time/rfc3339.hpp"

namespace nyx::telemetry {
namespace {
// The order matters: the array form is read by position, so it must match the order of the values
// in such arrays.
constexpr std::string_view kFields[] = {"model",        "provider", "prompt_tokens", "completion_tokens",
                                        "total_tokens", "cost_usd", "timestamp",     "session_id"};
}

void LlmCostRecord::to_json(json::Writer& w) const {
  w.begin_object()
      .field("model", model)
      .field("provider", provider)
      .field("prompt_tokens", prompt_tokens)
      .field("completion_tokens", completion_tokens)
      .field("total_tokens", total_tokens);
  w.key("cost_usd");
  // JSON has no number for infinity or NaN, so such a cost is written as null and reads back as
  // absent.
  if (cost_usd && std::isfinite(*cost_usd)) {
    w.value(*cost_usd);
  } else {
    w.null();
  }
  w.field("timestamp", time::format_rfc3339(timestamp)).field("session_id", session_id);
  w.end_object();
}

LlmCostRecord LlmCostRecord::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct LlmCostRecord", kFields, json::Form::object_or_sequence);
  LlmCostRecord out;
  out.model = r.required<std::string>("model");
  out.provider = r.required<std::string>("provider");
  out.prompt_tokens = r.required<std::uint64_t>("prompt_tokens");
  out.completion_tokens = r.required<std::uint64_t>("completion_tokens");
  out.total_tokens = r.required<std::uint64_t>("total_tokens");
  out.cost_usd = r.optional<double>("cost_usd");
  out.timestamp = time::parse_rfc3339(r.required<std::string>("timestamp"));
  out.session_id = r.optional<std::string>("session_id");
  return out;
}

}  // namespace nyx::telemetry
