#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace nyx::prompts {

using TemplateVar = std::pair<std::string_view, std::string_view>;

// Fills "{name}" placeholders: for each pair in order, every occurrence in the
// text so far is replaced by the value. Placeholders without a pair stay; a
// value may hold a later pair's placeholder, which is then filled too, but a
// value is never scanned again for its own placeholder.
std::string render(std::string_view template_text, std::span<const TemplateVar> vars);

}  // namespace nyx::prompts
