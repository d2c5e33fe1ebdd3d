/*
 * Builds the core permission policy from the object read from JavaScript. The three rule lists are
 * moved across text by text, then the default decision is parsed and the flag filled in.
 */
#include "sdk/node/options/permission_policy_options.hpp"

#include <utility>

#include <fmt/format.h>

#include "sdk/node/js_failure.hpp"
#include "sdk/node/options/option_word.hpp"

namespace nyx::node {

namespace {

std::vector<permissions::PermissionRule> permission_rules_of(std::optional<std::vector<std::string>> texts) {
  std::vector<permissions::PermissionRule> rules;
  // An absent list and an empty one end up the same: no rules.
  if (!texts) return rules;
  rules.reserve(texts->size());
  for (auto& text : *texts) rules.emplace_back(std::move(text));
  return rules;
}

permissions::PermissionDecision permission_decision_of(std::string_view text) {
  const std::string word = normalised_option_word(text);
  if (word == "allow") return permissions::PermissionDecision::Allow;
  if (word == "deny") return permissions::PermissionDecision::Deny;
  if (word == "ask") return permissions::PermissionDecision::Ask;
  // Quotes the normalised word, so " Maybe " is reported as 'maybe'.
  throw JsException(
      std::string(kGenericFailure),
      fmt::format("Invalid permission defaultDecision '{}'. Must be: allow, deny, or ask", word));
}

}  // namespace

permissions::PermissionPolicy js_permission_policy_to_core(JsPermissionPolicy policy) {
  permissions::PermissionPolicy out;
  out.deny = permission_rules_of(std::move(policy.deny));
  out.allow = permission_rules_of(std::move(policy.allow));
  out.ask = permission_rules_of(std::move(policy.ask));
  // The fallback goes through the same parser as a given word. The string made by value_or lives
  // until the call returns, which keeps the string_view valid.
  out.default_decision = permission_decision_of(policy.default_decision.value_or("ask"));
  out.enabled = policy.enabled.value_or(true);
  return out;
}

}  // namespace nyx::node
