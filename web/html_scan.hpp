#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::web {

// The raw target of the first usable <meta http-equiv="refresh"
// content="N; url=..."> (quoted attributes only), or nothing.
std::optional<std::string> html_refresh_location(std::string_view html);

// The inner HTML of the first body element, up to the first closing body
// tag; nothing without one.
std::optional<std::string> extract_html_body(std::string_view html);

}  // namespace nyx::web
