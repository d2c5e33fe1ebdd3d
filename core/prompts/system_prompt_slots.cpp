/*
 * Assembles a system prompt from a style's base text and the slots that are present. The role and
 * response style first edit the base text by exact match against the shared sections. The result
 * and the remaining texts then become a list of parts, joined in list order.
 */
#include "core/prompts/system_prompt_slots.hpp"

#include <string_view>
#include <vector>

#include "base/text/trim.hpp"
#include "core/prompts/shared_prompt_sections.hpp"

namespace nyx::prompts {

namespace {

// `from` must not be empty: it would match everywhere, and with an empty `to` the loop would never
// end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string SystemPromptSlots::build_with_style(AgentStyle for_style) const {
  std::string first(style_base_text(for_style));
  if (role) {
    if (for_style == AgentStyle::GeneralPurpose) {
      // Trailing dots go because the fixed text begins with one: "You are Bo." and "You are Bo"
      // both give "You are Bo. You operate".
      std::string_view who = *role;
      while (!who.empty() && who.back() == '.') who.remove_suffix(1);
      std::string line(who);
      line +=
          ". You operate in an agentic loop: inspect, act with tools, observe results, and continue until "
          "the "
          "user's request is genuinely complete.";
      // The paragraph's own final line break goes with it, so the line is
      // followed by a single one before the next heading.
      replace_all(first, kDefaultIdentity, line);
    } else {
      first = *role + "\n\n" + first;
    }
  }
  if (response_style) replace_all(first, kDefaultResponseFormat, "");

  std::vector<std::string> parts;
  // Trimming the built-in texts keep the gap at one blank line; slot texts go in untrimmed, so
  // their own trailing line feeds widen it.
  parts.emplace_back(text::trim_end(first));
  parts.emplace_back(text::trim_end(kBoundaries));
  if (response_style) parts.push_back("## Response Format\n\n" + *response_style);
  if (guidelines) parts.push_back("## Guidelines\n\n" + *guidelines);
  if (extra) parts.push_back(*extra);

  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += parts[i];
  }
  return out;
}

std::string SystemPromptSlots::build() const {
  return build_with_style(style.value_or(AgentStyle::GeneralPurpose));
}

}  // namespace nyx::prompts
