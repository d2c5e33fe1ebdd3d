#pragma once

#include <string>
#include <string_view>

namespace nyx::jsonschema {

// The ICU set pattern of the code points whose Script_Extensions hold the
// script `long_name` ("Greek"), as ECMA-262 has them. The linked ICU may
// predate the Unicode version whose values these are: where the values of
// code points it already knows have changed since (U+0301 is Greek, Latin,
// Cyrillic and more by extension, no longer only Inherited), those code
// points take the newer values. Characters added after ICU's version stay
// unknown to it, as they do to every other property.
std::string script_extensions_set(std::string_view long_name);

}  // namespace nyx::jsonschema
