#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace nyx::budget {

// The verdict of a budget check.
struct BudgetDecision {
  // The call may go ahead.
  struct Allow {
    friend bool operator==(const Allow&, const Allow&) = default;
  };
  // A soft threshold is reached: report it, then go ahead.
  struct Soft {
    std::string resource;
    std::optional<std::string> message;
    double consumed = 0.0;
    double limit = 0.0;
    friend bool operator==(const Soft&, const Soft&) = default;
  };
  // The hard limit is reached: report it and refuse the call.
  struct Deny {
    std::string resource;
    std::string reason;
    friend bool operator==(const Deny&, const Deny&) = default;
  };

  std::variant<Allow, Soft, Deny> value = Allow{};

  friend bool operator==(const BudgetDecision&, const BudgetDecision&) = default;
};

}  // namespace nyx::budget
