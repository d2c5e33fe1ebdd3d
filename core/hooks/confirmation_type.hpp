#pragma once

#include <string>

#include "base/json/writer.hpp"

namespace nyx::hooks {

// What a confirmation hook asks the user about.
struct ConfirmationType {
  enum class Kind { SafetyConfirm, UserConfirm, CostConfirm, Custom };
  Kind kind = Kind::SafetyConfirm;
  std::string custom;  // the text of the custom alternative

  // "safety_confirm", "user_confirm", "cost_confirm", or {"custom": text}.
  void to_json(json::Writer& w) const;
  friend bool operator==(const ConfirmationType&, const ConfirmationType&) = default;
};

}  // namespace nyx::hooks
