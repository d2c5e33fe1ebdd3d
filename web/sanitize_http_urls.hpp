#pragma once

#include <string>
#include <string_view>

namespace nyx::web {

// The text with every http(s) address in it replaced by its citable form
// (no credentials, query or fragment), or removed when it has none.
// Trailing punctuation after an address stays in place.
std::string sanitize_http_urls(std::string_view text);

}  // namespace nyx::web
