#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::llm::http {

// A base URL without trailing slashes and without trailing "/v1" segments
// ("https://h/v1/" -> "https://h", "https://h/api/v1" -> "https://h/api");
// the clients append their own paths, which start with "/v1" or "/api".
std::string normalize_base_url(std::string_view url);

// The value of environment variable `first`, trimmed of white space, when it
// is set, valid UTF-8 and not blank; else the same for `second`; else nothing.
std::optional<std::string> first_non_empty_env(const char* first, const char* second);

}  // namespace nyx::llm::http
