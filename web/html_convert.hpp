#pragma once

#include <string>
#include <string_view>

namespace nyx::web {

// Markdown of an HTML document or fragment: headings, emphasis, links,
// images, lists, quotes, code, tables (pipe form), rules. Never fails: on
// failure the plain text.
std::string html_to_markdown(std::string_view html);

// Plain text without markup, lines wrapped at 120 characters; on failure
// "[failed to parse HTML]".
std::string html_to_text(std::string_view html);

}  // namespace nyx::web
