#pragma once

#include <string>
#include <string_view>

namespace nyx::net {

// The form of a URL shown in error texts and logs: user-info, query values
// and the fragment replaced by "***", so neither a password nor an API key in
// the query ("?key=...") ever reaches a message.
//
//   "https://user:pw@host/v1?key=abc&v=2#t" -> "https://***@host/v1?key=***&v=***#***"
//
// Works on text that does not parse as a URL too (a refused URL is shown
// the same way), and hides too much rather than too little: the last '@'
// before the query ends the user-info, since a password may hold '@', '/' or
// ':'.
std::string display_url(std::string_view url);

}  // namespace nyx::net
