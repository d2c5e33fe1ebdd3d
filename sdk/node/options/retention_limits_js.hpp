#pragma once

#include <napi.h>

#include "sdk/node/options/retention_limits_options.hpp"

namespace nyx::node {

// Fields in order: unbounded, maxRunsRetained, maxEventsPerRun,
// maxTraceEvents, maxTerminalSubagentTasks.
JsRetentionLimits read_retention_limits(const Napi::Value& v);

}  // namespace nyx::node
