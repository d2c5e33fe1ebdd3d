#include "net/display_url.hpp"

#include <algorithm>

namespace nyx::net {

namespace {

constexpr std::string_view kHidden = "***";

// "a=1&b&c=" -> "a=***&***&c=": names stay, values go; a part without '='
// may itself be a secret.
void append_query(std::string& out, std::string_view query) {
  for (;;) {
    const auto end = query.find_first_of("&;");
    const std::string_view part = query.substr(0, end);
    // Splits at the first '=', so "a=b=c" becomes "a=***".
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (!part.empty()) out += kHidden;
    } else {
      out += part.substr(0, eq + 1);
      if (eq + 1 < part.size()) out += kHidden;
    }
    if (end == std::string_view::npos) return;
    out += query[end];
    query.remove_prefix(end + 1);
  }
}

}  // namespace

std::string display_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  const auto fragment = url.find('#', authority);
  // Searching only ahead of '#' keeps a '?' inside the fragment from starting a query.
  const auto query = url.substr(0, fragment).find('?', authority);
  // npos is the largest size_t, so min picks whichever delimiter exists, or the whole URL.
  const std::string_view before_query = url.substr(0, std::min(query, fragment));

  std::string out;
  out.reserve(url.size());
  // The last '@' counts, so a password holding a raw '@' is masked whole.
  const auto at = before_query.rfind('@');
  if (at == std::string_view::npos || at < authority) {
    out += before_query;
  } else {
    out += url.substr(0, authority);
    out += kHidden;
    out += before_query.substr(at);
  }
  if (query != std::string_view::npos) {
    out += '?';
    append_query(out, url.substr(query + 1, fragment == std::string_view::npos ? std::string_view::npos
                                                                               : fragment - query - 1));
  }
  if (fragment != std::string_view::npos) {
    out += '#';
    if (fragment + 1 < url.size()) out += kHidden;
  }
  return out;
}

}  // namespace nyx::net
