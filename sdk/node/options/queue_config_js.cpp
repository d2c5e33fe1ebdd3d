/*
 * Reads the queue configuration and lane handler objects from JavaScript into plain structs. Lane
 * and mode words are carried as text and checked only in the conversion to the core.
 */
#include "sdk/node/options/queue_config_js.hpp"

#include <string>
#include <utility>
#include <vector>

#include "sdk/node/arguments.hpp"

namespace nyx::node {

namespace {

// Returns pairs rather than a map, so the order is kept and two spellings of one lane, such as
// "query" and "Query", both reach the conversion.
std::vector<std::pair<std::string, JsLaneHandlerConfig>> read_queue_lane_handlers(const Napi::Value& v) {
  Napi::Object object = read_object(v);
  Napi::Array keys = object.GetPropertyNames();
  std::vector<std::pair<std::string, JsLaneHandlerConfig>> out;
  // An upper bound: keys whose value is undefined are dropped below.
  out.reserve(keys.Length());
  for (std::uint32_t i = 0; i < keys.Length(); ++i) {
    Napi::Value key = keys.Get(i);
    Napi::Value handler = object.Get(key);
    // Treats {query: undefined} like a missing key. Null is not skipped and goes on to
    // read_lane_handler_config.
    if (handler.IsUndefined()) continue;
    // Keys come back as strings, array indices included.
    out.emplace_back(key.ToString().Utf8Value(), read_lane_handler_config(handler));
  }
  return out;
}

}  // namespace

JsLaneHandlerConfig read_lane_handler_config(const Napi::Value& v) {
  FieldReader r(read_object(v), "LaneHandlerConfig");
  JsLaneHandlerConfig out;
  out.mode = r.required("mode", read_string);
  // Left unset when absent; js_lane_handler_to_core supplies the default.
  out.timeout_ms = r.optional("timeoutMs", read_u32);
  return out;
}

JsSessionQueueConfig read_session_queue_config(const Napi::Value& v) {
  FieldReader r(read_object(v), "SessionQueueConfig");
  JsSessionQueueConfig out;
  out.query_concurrency = r.optional("queryConcurrency", read_u32);
  out.execute_concurrency = r.optional("executeConcurrency", read_u32);
  out.generate_concurrency = r.optional("generateConcurrency", read_u32);
  out.enable_dlq = r.optional("enableDlq", read_bool);
  out.dlq_max_size = r.optional("dlqMaxSize", read_u32);
  out.enable_metrics = r.optional("enableMetrics", read_bool);
  out.enable_alerts = r.optional("enableAlerts", read_bool);
  out.timeout_ms = r.optional("timeoutMs", read_u32);
  out.enable_all_features = r.optional("enableAllFeatures", read_bool);
  out.lane_handlers = r.optional("laneHandlers", read_queue_lane_handlers);
  return out;
}

}  // namespace nyx::node
