#pragma once

#include <string_view>

namespace nyx::subagent {

// The catalog name for a requested one: trimmed of Unicode white space, then
// the common spellings of the built-ins folded ("verifier" -> "verification",
// "code_reviewer" -> "review", "deep_research" -> "deep-research",
// "general-purpose" -> "general"). Letter case is kept. A view of the input
// or of a fixed text.
std::string_view canonical_agent_name(std::string_view name);

}  // namespace nyx::subagent
