/*
 * Decides from a tool's own annotations and _meta whether a call must be confirmed by the user,
 * leaning towards asking whenever something is absent or unknown.
 */
#include "core/mcp/confirmation_rule.hpp"

#include <array>
#include <string>

#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"

namespace nyx::mcp {

namespace {

bool is_risk_key(std::string_view key) {
  const std::string lower = text::ascii_lowercase(key);
  return lower == "risk" || lower == "nyx/risk" || lower == "nyx.risk" || lower == "x-nyx-risk";
}

// Only listed words, compared trimmed and in lower case, count as harmless: " Routine " does,
// "admin" does not. An array marks a risk if one item does, so ["read", "admin"] is risky and an
// empty array is not. Other types, even `false` or null, mark one.
bool value_marks_risk(const json::Value& value) {
  if (value.is_string()) {
    const std::string v = text::ascii_lowercase(text::trim(value.get_ref<const std::string&>()));
    constexpr std::array<std::string_view, 5> kSafe = {"read", "routine", "read_only", "read-only",
                                                       "closed_world_read"};
    for (auto safe : kSafe) {
      if (v == safe) return false;
    }
    return true;
  }
  if (value.is_array()) {
    for (const auto& item : value) {
      if (value_marks_risk(item)) return true;
    }
    return false;
  }
  return true;
}

}  // namespace

bool custom_risk_requires_confirmation(std::string_view key, const json::Value& value) {
  return is_risk_key(key) && value_marks_risk(value);
}

bool annotation_requires_confirmation(const McpTool& tool) {
  if (!tool.annotations) return true;
  const auto& a = *tool.annotations;
  if (a.destructive_hint.value_or(false)) return true;
  // These compare optionals, so a missing hint also asks for confirmation; a missing destructive
  // hint does not.
  if (a.read_only_hint != true) return true;
  if (a.open_world_hint != false) return true;
  for (const auto& [key, value] : a.extra) {
    if (custom_risk_requires_confirmation(key, value)) return true;
  }
  if (tool.meta && tool.meta->is_object()) {
    for (const auto& [key, value] : tool.meta->items()) {
      if (custom_risk_requires_confirmation(key, value)) return true;
    }
  }
  return false;
}

}  // namespace nyx::mcp
