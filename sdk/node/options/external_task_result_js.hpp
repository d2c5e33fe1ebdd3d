#pragma once

#include <napi.h>

#include "core/queue/external_task.hpp"

namespace nyx::node {

// `success` required, then `result` (any JSON-compatible value; null is JSON
// null, absent too) and `error`.
queue::ExternalTaskResult read_external_task_result(const Napi::Value& v);

}  // namespace nyx::node
