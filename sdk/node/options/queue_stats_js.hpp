#pragma once

#include <napi.h>

#include "sdk/node/options/queue_stats_object.hpp"

namespace nyx::node {

// {totalPending, totalActive, externalPending}, every property present.
Napi::Object write_queue_stats(Napi::Env env, const QueueStats& stats);

}  // namespace nyx::node
