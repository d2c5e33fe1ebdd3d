#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/session_queue_config.hpp"

namespace nyx::node {

// A `LaneHandlerConfig` object as read from JavaScript.
struct JsLaneHandlerConfig {
  std::string mode;
  std::optional<std::uint32_t> timeout_ms;  // 60000 when absent
};

// A handler from its mode word. Throws JsException with the handler-mode text.
queue::LaneHandlerConfig js_lane_handler_to_core(const JsLaneHandlerConfig& handler);

// A `SessionQueueConfig` object as read from JavaScript.
struct JsSessionQueueConfig {
  std::optional<std::uint32_t> query_concurrency;
  std::optional<std::uint32_t> execute_concurrency;
  std::optional<std::uint32_t> generate_concurrency;
  std::optional<bool> enable_dlq;
  std::optional<std::uint32_t> dlq_max_size;
  std::optional<bool> enable_metrics;
  std::optional<bool> enable_alerts;
  std::optional<std::uint32_t> timeout_ms;
  std::optional<bool> enable_all_features;
  // Lane word and handler, in the order the object listed them.
  std::optional<std::vector<std::pair<std::string, JsLaneHandlerConfig>>> lane_handlers;
};

// The core default with the given fields on top. Throws JsException with the
// lane or handler-mode text of the first bad entry.
queue::SessionQueueConfig js_queue_config_to_core(JsSessionQueueConfig config);

}  // namespace nyx::node
