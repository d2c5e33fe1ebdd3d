/*
 * Converts structured-output modes to and from their wire names and settles which mode a
 * generation really uses. The enum value doubles as the index into the name table, in both
 * directions.
 */
#include "core/llm/structured/mode.hpp"

#include <array>

#include "base/json/error.hpp"

namespace nyx::llm::structured {

namespace {

// The order must match the enum values, since a mode is cast to an index and an index back to a
// mode.
constexpr std::array<std::string_view, 5> kNames = {"auto", "strict", "json", "tool", "prompt"};

}  // namespace

std::string_view name(StructuredMode mode) {
  auto i = static_cast<std::size_t>(mode);
  // A value outside the enum reads as "auto" instead of indexing past the table.
  return i < kNames.size() ? kNames[i] : kNames[0];
}

std::optional<StructuredMode> structured_mode_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<StructuredMode>(i);
  }
  return std::nullopt;
}

json::Value to_value(StructuredMode mode) { return json::Value(std::string(name(mode))); }

StructuredMode structured_mode_from_json(const json::Value& v) {
  if (!v.is_string()) throw json::invalid_type(v, "enum StructuredMode");
  const auto& text = v.get_ref<const std::string&>();
  if (auto mode = structured_mode_from_name(text)) return *mode;
  throw json::unknown_variant(text, kNames);
}

StructuredMode effective_mode(StructuredMode requested, StructuredSupport support) {
  // A prompt-only client overrides any request, so Strict becomes Prompt there. With tool support,
  // every request other than Prompt becomes Tool.
  if (support == StructuredSupport::PromptOnly || requested == StructuredMode::Prompt) {
    return StructuredMode::Prompt;
  }
  if (support == StructuredSupport::Tools) return StructuredMode::Tool;
  // Native: the provider's own formats serve Strict and Json; Auto prefers a forced tool.
  switch (requested) {
    case StructuredMode::Strict: return StructuredMode::Strict;
    case StructuredMode::Json: return StructuredMode::Json;
    default: return StructuredMode::Tool;
  }
}

}  // namespace nyx::llm::structured
