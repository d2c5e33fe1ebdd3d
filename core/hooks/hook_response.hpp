#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "core/hooks/hook_result.hpp"

namespace nyx::hooks {

enum class HookAction : std::uint8_t { Continue, Block, Retry, Skip };

// One handler's answer to one event.
struct HookResponse {
  HookAction action = HookAction::Continue;
  std::optional<std::string> reason;      // for block
  std::optional<json::Value> modified;    // for continue: data the caller may apply
  std::optional<std::uint64_t> delay_ms;  // for retry

  static HookResponse proceed(std::optional<json::Value> modified = std::nullopt) {
    return {HookAction::Continue, std::nullopt, std::move(modified), std::nullopt};
  }
  static HookResponse block(std::optional<std::string> reason = std::nullopt) {
    return {HookAction::Block, std::move(reason), std::nullopt, std::nullopt};
  }
  static HookResponse retry(std::optional<std::uint64_t> delay_ms = std::nullopt) {
    return {HookAction::Retry, std::nullopt, std::nullopt, delay_ms};
  }
  static HookResponse skip() { return {HookAction::Skip, std::nullopt, std::nullopt, std::nullopt}; }

  friend bool operator==(const HookResponse&, const HookResponse&) = default;
};

// The response as an outcome: a block without a reason is "Blocked", a
// retry without a delay waits 1000 ms.
HookResult response_to_result(HookResponse response);

}  // namespace nyx::hooks
