#include "net/http_error.hpp"

namespace nyx::net {

std::string redact_url_credentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // The last '@' wins: a password may itself contain '@', '/' or ':', and
  // hiding too much is better than showing part of a secret.
  const auto at = url.rfind('@');
  if (at == std::string_view::npos || at < authority) return std::string(url);
  std::string out(url.substr(0, authority));
  out += "***";
  out += url.substr(at);
  return out;
}

}  // namespace nyx::net
