/*
 * Turns the host's confirmation policy into the core's, parsing its words and throwing on one that
 * is not known.
 */
#include "sdk/node/options/confirmation_policy_options.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "sdk/node/js_failure.hpp"
#include "sdk/node/options/lane_words.hpp"
#include "sdk/node/options/option_word.hpp"

namespace nyx::node {

permissions::TimeoutAction parse_timeout_action(const std::optional<std::string>& text) {
  std::string word = normalised_option_word(text.value_or("reject"));
  // Runs before the comparisons so that "auto-approve" matches "auto_approve"; the error text
  // therefore shows the underscore form too.
  std::replace(word.begin(), word.end(), '-', '_');
  if (word == "reject") return permissions::TimeoutAction::Reject;
  if (word == "auto_approve" || word == "autoapprove") return permissions::TimeoutAction::AutoApprove;
  throw JsException(
      std::string(kGenericFailure),
      fmt::format("Invalid confirmation timeoutAction '{}'. Must be: reject or auto_approve", word));
}

permissions::ConfirmationPolicy js_confirmation_policy_to_core(JsConfirmationPolicy policy) {
  // The starting policy depends on `enabled`, absent counting as false; the fields below then
  // override it.
  auto out = policy.enabled.value_or(false) ? permissions::ConfirmationPolicy::enabled_policy()
                                            : permissions::ConfirmationPolicy{};
  if (policy.default_timeout_ms) out.default_timeout_ms = *policy.default_timeout_ms;
  // Set even when the host gave no action: absent text parses as "reject" and replaces the
  // starting policy's value.
  out.timeout_action = parse_timeout_action(policy.timeout_action);
  if (policy.yolo_lanes) {
    std::vector<queue::SessionLane> lanes;
    lanes.reserve(policy.yolo_lanes->size());
    for (const auto& text : *policy.yolo_lanes) lanes.push_back(parse_lane(text));
    // An empty list changes nothing, the same as an absent one.
    if (!lanes.empty()) out = std::move(out).with_yolo_lanes(lanes);
  }
  return out;
}

}  // namespace nyx::node
