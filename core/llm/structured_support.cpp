/*
 * Maps a support level to a fixed label; a value outside the enum falls through to "PromptOnly".
 */
#include "core/llm/structured_support.hpp"

namespace nyx::llm {

std::string_view name(StructuredSupport level) {
  switch (level) {
    case StructuredSupport::PromptOnly: return "PromptOnly";
    case StructuredSupport::Tools: return "Tools";
    case StructuredSupport::Native: return "Native";
  }
  return "PromptOnly";
}

}  // namespace nyx::llm
