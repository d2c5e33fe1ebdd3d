#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::tools::builtin {

// The citable form of an http or https URL: scheme, host (lower case), port
// (left out when it is the scheme's default) and path, with the user name,
// password, query and fragment removed. Nothing when the text, trimmed of
// white space, is not an absolute http or https URL with a host.
//
// Parsed as browsers parse such URLs, for the parts a citation keeps:
// backslashes count as slashes, "." and ".." path segments are resolved, an
// empty path is "/", numeric IPv4 hosts ("127.1", "0x7f.1") are written in
// dotted decimal and IPv6 hosts in their compressed form. A host that is
// not plain ASCII is refused rather than guessed at.
std::optional<std::string> safe_http_source_url(std::string_view text);

}  // namespace nyx::tools::builtin
