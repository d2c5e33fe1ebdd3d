#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/permissions/confirmation_provider.hpp"

namespace nyx::node {

// A `ConfirmationPolicy` object as read from JavaScript.
struct JsConfirmationPolicy {
  std::optional<bool> enabled;
  std::optional<std::uint32_t> default_timeout_ms;
  std::optional<std::string> timeout_action;
  std::optional<std::vector<std::string>> yolo_lanes;
};

// "reject" (also when absent), "auto_approve" or "autoapprove", compared as
// option words with "-" read as "_". Throws JsException "Invalid confirmation
// timeoutAction '{}'. Must be: reject or auto_approve" with the word as
// compared.
permissions::TimeoutAction parse_timeout_action(const std::optional<std::string>& text);

// Throws JsException with the time-out action's or the first bad lane's text.
permissions::ConfirmationPolicy js_confirmation_policy_to_core(JsConfirmationPolicy policy);

}  // namespace nyx::node
