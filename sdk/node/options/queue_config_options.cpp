/*
 * Lays the queue options from JavaScript over the core default. The all-features switch is applied
 * first and the single fields after it, so a given time-out or dead-letter setting overrides what
 * the switch chose.
 */
#include "sdk/node/options/queue_config_options.hpp"

#include "sdk/node/options/lane_words.hpp"

namespace nyx::node {

namespace {

constexpr std::uint64_t kQueueAllFeaturesDlqMax = 1000;
constexpr std::uint64_t kQueueAllFeaturesTimeoutMs = 60000;
// Equal to the all-features time-out but independent of it: this one belongs to a single handler,
// the other to the queue's default.
constexpr std::uint64_t kQueueHandlerTimeoutMs = 60000;

}  // namespace

queue::LaneHandlerConfig js_lane_handler_to_core(const JsLaneHandlerConfig& handler) {
  return {parse_handler_mode(handler.mode), handler.timeout_ms.value_or(kQueueHandlerTimeoutMs)};
}

queue::SessionQueueConfig js_queue_config_to_core(JsSessionQueueConfig config) {
  queue::SessionQueueConfig out;
  if (config.enable_all_features.value_or(false)) {
    out.enable_dlq = true;
    out.enable_metrics = true;
    out.enable_alerts = true;
    out.dlq_max_size = kQueueAllFeaturesDlqMax;
    out.default_timeout_ms = kQueueAllFeaturesTimeoutMs;
  }
  if (config.query_concurrency) out.query_max_concurrency = *config.query_concurrency;
  if (config.execute_concurrency) out.execute_max_concurrency = *config.execute_concurrency;
  if (config.generate_concurrency) out.generate_max_concurrency = *config.generate_concurrency;
  // Only true has an effect: false does not undo all features, and dlq_max_size without enable_dlq
  // is ignored.
  if (config.enable_dlq.value_or(false)) {
    out.enable_dlq = true;
    // An absent size clears the maximum, the one of all features included.
    out.dlq_max_size = config.dlq_max_size;
  }
  if (config.enable_metrics.value_or(false)) out.enable_metrics = true;
  if (config.enable_alerts.value_or(false)) out.enable_alerts = true;
  if (config.timeout_ms) out.default_timeout_ms = *config.timeout_ms;
  if (config.lane_handlers) {
    // Later entries replace earlier ones for the same lane. The right side of the assignment is
    // evaluated first, so an entry with both words wrong reports its handler mode.
    for (const auto& [lane, handler] : *config.lane_handlers)
      out.lane_handlers[parse_lane(lane)] = js_lane_handler_to_core(handler);
  }
  return out;
}

}  // namespace nyx::node
