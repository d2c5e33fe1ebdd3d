#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.hpp"

namespace nyx::hooks {

// The outcome of firing one hook event.
struct HookResult {
  // Go on, optionally with the data a hook modified.
  struct Continue {
    std::optional<json::Value> modified;
    friend bool operator==(const Continue&, const Continue&) = default;
  };
  struct Block {
    std::string reason = "Blocked";
    friend bool operator==(const Block&, const Block&) = default;
  };
  struct Retry {
    std::uint64_t delay_ms = 1000;
    friend bool operator==(const Retry&, const Retry&) = default;
  };
  struct Skip {
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  // Hand the decision to someone else: why, and optionally to whom.
  struct Escalate {
    std::string reason;
    std::optional<std::string> target;
    friend bool operator==(const Escalate&, const Escalate&) = default;
  };

  std::variant<Continue, Block, Retry, Skip, Escalate> value = Continue{};

  friend bool operator==(const HookResult&, const HookResult&) = default;
};

}  // namespace nyx::hooks
