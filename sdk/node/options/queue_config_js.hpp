#pragma once

#include <napi.h>

#include "sdk/node/options/queue_config_options.hpp"

namespace nyx::node {

// `mode` required, then `timeoutMs`. Also the argument of the session's
// lane-handler method.
JsLaneHandlerConfig read_lane_handler_config(const Napi::Value& v);

// Fields in order: queryConcurrency, executeConcurrency, generateConcurrency,
// enableDlq, dlqMaxSize, enableMetrics, enableAlerts, timeoutMs,
// enableAllFeatures, laneHandlers (its enumerable string keys, inherited ones
// included; undefined values skipped).
JsSessionQueueConfig read_session_queue_config(const Napi::Value& v);

}  // namespace nyx::node
