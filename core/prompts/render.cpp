/*
 * Edits one copy of the template in place, with a full pass over it per pair.
 */
#include "core/prompts/render.hpp"

namespace nyx::prompts {

std::string render(std::string_view template_text, std::span<const TemplateVar> vars) {
  std::string out(template_text);
  for (const auto& [name, value] : vars) {
    const std::string placeholder = "{" + std::string(name) + "}";
    // Resuming past the inserted value guarantees an end: with a = "x{a}", "{a}!" becomes "x{a}!"
    // and the search stops.
    for (std::size_t at = out.find(placeholder); at != std::string::npos;
         at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  }
  return out;
}

}  // namespace nyx::prompts
