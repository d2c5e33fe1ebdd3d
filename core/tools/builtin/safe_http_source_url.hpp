#pragma once

#include "web/url_rules.hpp"

namespace nyx::tools::builtin {

// The citable form of an http or https URL: scheme, host (lower case, an
// international name in its ASCII form), port (left out when it is the
// scheme's default) and path, with the user name, password, query and
// fragment removed. Nothing when the text, trimmed of white space, is not an
// absolute http or https URL with a host. Parsed as browsers parse URLs.
using web::safe_http_source_url;

}  // namespace nyx::tools::builtin
