/*
 * Turns run records into JSON values for JavaScript, either by parsing a record's own JSON text or
 * by building an event's envelope key by key. Parse failures and envelope errors become
 * JsExceptions whose prefix tells the two apart.
 */
#include "sdk/node/session/run_record_values.hpp"

#include <exception>

#include "base/json/parser.hpp"
#include "core/events/event_protocol_error.hpp"
#include "core/runs/run_event_envelope.hpp"
#include "sdk/node/js_failure.hpp"

namespace nyx::node {

json::Value record_text_value(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const std::exception& e) {
    throw JsException(std::string(kGenericFailure), std::string("Serialization error: ") + e.what());
  }
}

json::Value run_event_values(const std::vector<runs::RunEventRecord>& records, std::string_view run_id,
                             std::string_view session_id) {
  json::Value out = json::Value::array();
  for (const auto& record : records) {
    try {
      auto envelope = runs::run_event_envelope_v1(record, run_id, session_id);
      json::Value v = json::Value::object();
      v["version"] = envelope.version;
      v["type"] = std::move(envelope.type);
      v["payload"] = std::move(envelope.payload);
      // Without metadata the key is left out rather than set to null.
      if (envelope.metadata) v["metadata"] = std::move(*envelope.metadata);
      out.push_back(std::move(v));
    } catch (const events::EventProtocolError& e) {
      // One bad event fails the whole call: if the second of three has no envelope, the first is
      // not returned either.
      throw JsException(std::string(kGenericFailure), std::string("Event protocol error: ") + e.what());
    }
  }
  return out;
}

}  // namespace nyx::node
