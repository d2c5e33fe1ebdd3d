#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::net {

// URLs read as the HTTP client reads them, so what is judged here is what
// would be asked for.

// The scheme (lower case), host and port (the scheme's own when none is
// written) of an absolute URL; an IPv6 host keeps its brackets ("[::1]").
// nullopt when the text is no absolute URL.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> url_origin(std::string_view url);

// True for "localhost", an address in 127.0.0.0/8 and "[::1]": hosts that
// are this machine whatever the network says.
bool is_loopback_host(std::string_view host);

// `reference` (absolute, or relative as in a link) resolved against `base`;
// nullopt when either does not read.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace nyx::net
