#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "web/url.hpp"

namespace nyx::web {

// A serialised host without the brackets of an IPv6 address.
std::string_view bare_host(std::string_view host);

// Checks that need no name lookup: scheme http or https, a host, not
// localhost, not a forbidden IP literal. The error text when refused.
std::optional<std::string> validate_url_target(const Url& url);

// What is actually requested: no credentials, no fragment, no query pair
// with a secret's key; the query rewritten as form pairs.
Url sanitize_request_url(Url url);

// The next URL after a redirect from `base` to `location`: resolved,
// sanitised and checked. Index 1 is the error text.
std::variant<Url, std::string> redirect_target(const Url& base, std::string_view location);

// The citable form of an http or https URL: scheme, host, port and path;
// nothing when the text, trimmed, is no such URL with a host.
std::optional<std::string> safe_http_source_url(std::string_view text);

// safe_http_source_url of the URL, or "<redacted URL>".
std::string safe_url_for_diagnostic(const Url& url);

// Query keys that carry secrets, after decoding, lower-casing and "-" as "_".
bool is_sensitive_query_key(std::string_view decoded_key);

}  // namespace nyx::web
