/*
 * Reads the session queue settings from JSON and writes them back under the same keys.
 * SessionQueueConfig is the outer record; its from_json and to_json hand nested records to their
 * own pair of functions and use the two lane map helpers for settings kept per lane. Reading fills
 * in defaults for missing plain fields, while missing optional ones stay unset. At run time
 * handler_config answers for one lane, falling back to a default handler.
 */
#include "core/config/session_queue_config.hpp"

#include <string_view>

#include "base/json/error.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::queue {
namespace {

// The position of a name is the number of its TaskHandlerMode enumerator: handler_mode_name
// indexes with it and LaneHandlerConfig::from_json casts back. The order here must follow the
// enum.
constexpr std::string_view kModeNames[] = {"Internal", "External", "Hybrid"};
// timeout_ms is spelled in snake case, unlike the keys of the other records; writer and reader
// both use this spelling, so changing one alone would break reading back.
constexpr std::string_view kHandlerFields[] = {"mode", "timeout_ms"};
constexpr std::string_view kRetryFields[] = {"strategy", "maxRetries", "initialDelayMs", "fixedDelayMs"};
constexpr std::string_view kRateLimitFields[] = {"limitType", "maxOperations"};
constexpr std::string_view kBoostFields[] = {"strategy", "deadlineMs"};
// The order gives the positions of the array form, so a new field belongs at the end; inserted
// earlier, it would shift the meaning of existing arrays.
constexpr std::string_view kQueueFields[] = {
    "controlMaxConcurrency",
    "queryMaxConcurrency",
    "executeMaxConcurrency",
    "generateMaxConcurrency",
    "laneHandlers",
    "enableDlq",
    "dlqMaxSize",
    "enableMetrics",
    "enableAlerts",
    "defaultTimeoutMs",
    "storagePath",
    "retryPolicy",
    "rateLimit",
    "priorityBoost",
    "pressureThreshold",
    "laneTimeouts",
};

// Absent, null, or left out at the end of the array form: none.
template <class T>
std::optional<T> optional_field(const json::RecordReader& r, std::string_view key) {
  return r.defaulted<std::optional<T>>(key, std::nullopt);
}

// Reads an object whose keys are lane names into a map by lane. A missing key gives an empty map,
// and a value that is not an object is refused with a type error.
template <class T>
std::map<SessionLane, T> read_lane_map(const json::RecordReader& r, std::string_view key) {
  std::map<SessionLane, T> out;
  const json::Value* v = r.find(key);
  if (!v) return out;
  if (!v->is_object()) throw json::invalid_type(*v, "a map");
  // Assigned through operator[], so if two names give the same lane, the later item replaces the
  // earlier one.
  for (const auto& [name, item] : v->items()) out[lane_from_name(name)] = json::from_value<T>(item);
  return out;
}

// Writes the key even when the map is empty, as {}, which read_lane_map turns back into an empty
// map. Entries come out in the map's lane order, not in the order they were read.
template <class T>
void write_lane_map(json::Writer& w, std::string_view key, const std::map<SessionLane, T>& m) {
  w.key(key).begin_object();
  for (const auto& [lane, item] : m) w.field(lane_name(lane), item);
  w.end_object();
}

}  // namespace

std::string_view handler_mode_name(TaskHandlerMode mode) {
  return kModeNames[static_cast<std::size_t>(mode)];
}

void LaneHandlerConfig::to_json(json::Writer& w) const {
  w.begin_object().field("mode", handler_mode_name(mode)).field("timeout_ms", timeout_ms).end_object();
}

LaneHandlerConfig LaneHandlerConfig::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct LaneHandlerConfig", kHandlerFields, json::Form::object_or_sequence);
  const json::Value* mode = r.find("mode");
  // Called for its error alone: mode is null at this point, and the dereference below relies on
  // this call throwing and not returning.
  if (!mode) (void)r.required<json::Value>("mode");
  LaneHandlerConfig c;
  c.mode = static_cast<TaskHandlerMode>(json::read_unit_variant(*mode, kModeNames));
  // Neither field of a handler has a default when read; {"mode":"Hybrid"} alone is an error.
  c.timeout_ms = r.required<std::uint64_t>("timeout_ms");
  return c;
}

void RetryPolicyConfig::to_json(json::Writer& w) const {
  w.begin_object()
      .field("strategy", strategy)
      .field("maxRetries", max_retries)
      .field("initialDelayMs", initial_delay_ms)
      .field("fixedDelayMs", fixed_delay_ms)
      .end_object();
}

RetryPolicyConfig RetryPolicyConfig::from_json(const json::Value& v) {
  // No Form is passed here or for the rate limit and boost records, so the reader's default form
  // applies, unlike for the handler and the queue itself.
  json::RecordReader r(v, "struct RetryPolicyConfig", kRetryFields);
  RetryPolicyConfig c;
  c.strategy = r.required<std::string>("strategy");
  // These fallbacks apply when a policy is given without the fields: {"strategy":"x"} gives 3
  // retries and an initial delay of 100 ms. The strategy is kept as text and not compared with any
  // list here.
  c.max_retries = r.defaulted<std::uint32_t>("maxRetries", 3);
  c.initial_delay_ms = r.defaulted<std::uint64_t>("initialDelayMs", 100);
  c.fixed_delay_ms = r.optional<std::uint64_t>("fixedDelayMs");
  return c;
}

void RateLimitConfig::to_json(json::Writer& w) const {
  w.begin_object().field("limitType", limit_type).field("maxOperations", max_operations).end_object();
}

RateLimitConfig RateLimitConfig::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct RateLimitConfig", kRateLimitFields);
  RateLimitConfig c;
  c.limit_type = r.required<std::string>("limitType");
  c.max_operations = r.optional<std::uint64_t>("maxOperations");
  return c;
}

void PriorityBoostConfig::to_json(json::Writer& w) const {
  w.begin_object().field("strategy", strategy).field("deadlineMs", deadline_ms).end_object();
}

PriorityBoostConfig PriorityBoostConfig::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct PriorityBoostConfig", kBoostFields);
  PriorityBoostConfig c;
  c.strategy = r.required<std::string>("strategy");
  c.deadline_ms = r.optional<std::uint64_t>("deadlineMs");
  return c;
}

// Looks up with find because the method is const and must not add an entry, as operator[] would.
// The result is a copy, so it stays valid when the map changes later.
LaneHandlerConfig SessionQueueConfig::handler_config(SessionLane lane) const {
  auto it = lane_handlers.find(lane);
  return it == lane_handlers.end() ? LaneHandlerConfig{} : it->second;
}

// Fields are written in the order of kQueueFields. The chain is broken around the lane maps
// because write_lane_map takes the writer itself.
void SessionQueueConfig::to_json(json::Writer& w) const {
  w.begin_object()
      .field("controlMaxConcurrency", control_max_concurrency)
      .field("queryMaxConcurrency", query_max_concurrency)
      .field("executeMaxConcurrency", execute_max_concurrency)
      .field("generateMaxConcurrency", generate_max_concurrency);
  write_lane_map(w, "laneHandlers", lane_handlers);
  w.field("enableDlq", enable_dlq)
      .field("dlqMaxSize", dlq_max_size)
      .field("enableMetrics", enable_metrics)
      .field("enableAlerts", enable_alerts)
      .field("defaultTimeoutMs", default_timeout_ms);
  // The path is written by hand as a string. An unset path becomes null, which from_json reads
  // back as unset.
  w.key("storagePath");
  if (storage_path) {
    w.value(storage_path->string());
  } else {
    w.null();
  }
  w.field("retryPolicy", retry_policy)
      .field("rateLimit", rate_limit)
      .field("priorityBoost", priority_boost)
      .field("pressureThreshold", pressure_threshold);
  write_lane_map(w, "laneTimeouts", lane_timeouts);
  w.end_object();
}

SessionQueueConfig SessionQueueConfig::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct SessionQueueConfig", kQueueFields, json::Form::object_or_sequence);
  SessionQueueConfig c;
  // Each default stands on its own: {"queryMaxConcurrency":20} gives 4, 20, 4 and 2 for the four
  // lane limits.
  c.control_max_concurrency = r.defaulted<std::uint64_t>("controlMaxConcurrency", 4);
  c.query_max_concurrency = r.defaulted<std::uint64_t>("queryMaxConcurrency", 12);
  c.execute_max_concurrency = r.defaulted<std::uint64_t>("executeMaxConcurrency", 4);
  c.generate_max_concurrency = r.defaulted<std::uint64_t>("generateMaxConcurrency", 2);
  c.lane_handlers = read_lane_map<LaneHandlerConfig>(r, "laneHandlers");
  c.enable_dlq = r.defaulted<bool>("enableDlq", false);
  c.dlq_max_size = optional_field<std::uint64_t>(r, "dlqMaxSize");
  c.enable_metrics = r.defaulted<bool>("enableMetrics", false);
  c.enable_alerts = r.defaulted<bool>("enableAlerts", false);
  c.default_timeout_ms = optional_field<std::uint64_t>(r, "defaultTimeoutMs");
  // JSON holds the path as text, so it is read as a string first and converted only when present.
  if (auto p = optional_field<std::string>(r, "storagePath")) c.storage_path = std::filesystem::path(*p);
  c.retry_policy = optional_field<RetryPolicyConfig>(r, "retryPolicy");
  c.rate_limit = optional_field<RateLimitConfig>(r, "rateLimit");
  c.priority_boost = optional_field<PriorityBoostConfig>(r, "priorityBoost");
  c.pressure_threshold = optional_field<std::uint64_t>(r, "pressureThreshold");
  // Here the items are plain numbers, not records, so an entry has the form of a lane name and a
  // count.
  c.lane_timeouts = read_lane_map<std::uint64_t>(r, "laneTimeouts");
  return c;
}

}  // namespace nyx::queue
