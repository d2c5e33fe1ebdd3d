#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/hooks/hook_event_type.hpp"
#include "core/hooks/hook_matcher.hpp"

namespace nyx::hooks {

struct HookConfig {
  std::int32_t priority = 100;       // lower runs first
  std::uint64_t timeout_ms = 30000;  // how long a waited handler call may take
  std::uint32_t max_retries = 0;     // kept for hosts; the engine never repeats a call
  bool async_execution = false;      // run without waiting; never for gating kinds
};

// One registered hook: the events of one kind, narrowed by an optional
// matcher, go to the handler registered under the same id.
struct Hook {
  std::string id;
  HookEventType event_type = HookEventType::PreToolUse;
  std::optional<HookMatcher> matcher;  // absent: every event of the kind
  HookConfig config;

  static Hook make(std::string id, HookEventType event_type) {
    return Hook{std::move(id), event_type, {}, {}};
  }
  Hook with_matcher(HookMatcher m) && {
    matcher = std::move(m);
    return std::move(*this);
  }
};

}  // namespace nyx::hooks
