#pragma once

#include <string>
#include <string_view>

namespace nyx::jsonschema {

// Resolves a URI reference against an absolute base URI (RFC 3986 section 5.2),
// removing dot segments. Schema identifiers and references need nothing more:
// no normalisation of case or percent-encoding is done.
std::string resolve_uri(std::string_view base, std::string_view reference);

// "abs#frag" -> {"abs", "frag"}; the fragment is empty when there is none.
struct UriParts {
  std::string absolute;
  std::string fragment;
  bool has_fragment = false;
};
UriParts split_fragment(std::string_view uri);

// Decodes %XX escapes; a malformed escape is kept as written.
std::string percent_decode(std::string_view text);

}  // namespace nyx::jsonschema
