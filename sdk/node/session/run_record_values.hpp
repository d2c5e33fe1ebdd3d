#pragma once

// The core's run records as the JSON values JavaScript receives: made from
// each record's JSON form, so the keys are the core's snake_case names in
// ascending order.

#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "core/records/run_event_record.hpp"

namespace nyx::node {

// The record's JSON text read back as a value. Throws JsException
// "Serialization error: {}" ("GenericFailure") when it cannot be read.
json::Value record_text_value(std::string_view text);

template <json::WritableRecord R>
json::Value record_value(const R& record) {
  std::string text;
  json::Writer writer(text);
  record.to_json(writer);
  return record_text_value(text);
}

template <json::WritableRecord R>
json::Value record_values(const std::vector<R>& records) {
  json::Value out = json::Value::array();
  for (const auto& r : records) out.push_back(record_value(r));
  return out;
}

// The envelopes of recorded events, in the given order, each with the run's
// metadata. Throws JsException "Event protocol error: {}" ("GenericFailure")
// when an event has no envelope.
json::Value run_event_values(const std::vector<runs::RunEventRecord>& records, std::string_view run_id,
                             std::string_view session_id);

}  // namespace nyx::node
