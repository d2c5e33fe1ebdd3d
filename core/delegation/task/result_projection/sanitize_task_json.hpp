#pragma once

#include "base/json/value.hpp"
#include "core/security/security_provider.hpp"

namespace nyx::tools::task {

// A copy of `value` with every string passed through the provider's
// sanitize_output; object keys, numbers, booleans and null are kept.
json::Value sanitize_task_json(security::SecurityProvider& provider, const json::Value& value);

}  // namespace nyx::tools::task
