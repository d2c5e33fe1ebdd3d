/*
 * Compares the trimmed name with literal aliases in turn and falls through to the trimmed name
 * itself, so a name it does not know passes unfolded.
 */
#include "core/subagent/canonical_agent_name.hpp"

#include "base/text/trim.hpp"

namespace nyx::subagent {

std::string_view canonical_agent_name(std::string_view name) {
  const std::string_view n = text::trim(name);
  if (n == "verify" || n == "verifier") return "verification";
  if (n == "reviewer" || n == "code-review" || n == "code_reviewer") return "review";
  if (n == "deepresearch" || n == "deep_research") return "deep-research";
  if (n == "generalpurpose" || n == "general-purpose" || n == "general_purpose") return "general";
  return n;
}

}  // namespace nyx::subagent
