/*
 * Decides which URLs may be requested and which parts of one may be sent or shown. The functions
 * work on parsed Url values and report a refusal in what they return. redirect_target chains the
 * others: it resolves the location, strips it with sanitize_request_url, then puts the result
 * through validate_url_target. The citation path is separate: safe_url_for_diagnostic serialises
 * its Url and hands the text to safe_http_source_url, which parses it again.
 */
#include "web/url_rules.hpp"

#include <array>

#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "web/ip_address.hpp"

namespace nyx::web {

std::string_view bare_host(std::string_view host) {
  // The size test keeps a lone "[" from counting as both brackets. "[::1]" has five characters, so
  // three are kept from index 1: "::1". The result is a view into the caller's storage and must
  // not outlive it.
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::optional<std::string> validate_url_target(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https") return "URL must start with http:// or https://";
  if (!url.host || url.host->empty()) return "URL must include a host";
  const std::string_view host = bare_host(*url.host);
  // "localhost." names the same host as "localhost", so trailing dots go before the comparison.
  // Only this view shrinks; the address check below still reads host.
  std::string_view name = host;
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::string lowered = text::ascii_lowercase(name);
  // The leading dot limits the match to subdomains: "api.localhost" is refused, "mylocalhost" is
  // not.
  if (!lowered.empty() && (lowered == "localhost" || lowered.ends_with(".localhost"))) {
    return "URL host is not publicly routable";
  }
  if (auto ip = IpAddress::parse(host); ip && is_forbidden_ip(*ip)) {
    return "URL resolves to a non-public address and was blocked: " + ip->display();
  }
  return std::nullopt;
}

bool is_sensitive_query_key(std::string_view decoded_key) {
  // Entries need lower case and underscores, or the comparison below cannot match them. The array
  // size must equal the number of entries: a larger one would leave empty strings at the end, and
  // an empty key would then count as sensitive.
  static constexpr std::array<std::string_view, 23> kKeys = {"key",
                                                             "sig",
                                                             "auth",
                                                             "token",
                                                             "apikey",
                                                             "cookie",
                                                             "passwd",
                                                             "secret",
                                                             "api_key",
                                                             "session",
                                                             "id_token",
                                                             "password",
                                                             "sessionid",
                                                             "signature",
                                                             "credential",
                                                             "access_token",
                                                             "authorization",
                                                             "refresh_token",
                                                             "x_amz_signature",
                                                             "x_amz_credential",
                                                             "x_goog_signature",
                                                             "x_goog_credential",
                                                             "x_amz_security_token"};
  std::string normal = text::ascii_lowercase(decoded_key);
  for (char& c : normal) {
    if (c == '-') c = '_';
  }
  for (auto k : kKeys) {
    if (normal == k) return true;
  }
  return false;
}

Url sanitize_request_url(Url url) {
  url.set_username("");
  url.clear_password();
  url.fragment.reset();
  FormPairs kept;
  if (url.query) {
    for (auto& pair : parse_form_urlencoded(*url.query)) {
      if (!is_sensitive_query_key(pair.first)) kept.push_back(std::move(pair));
    }
  }
  // Cleared first, so a query with no pairs left disappears together with its "?".
  url.query.reset();
  if (!kept.empty()) url.query = serialize_form_urlencoded(kept);
  return url;
}

std::variant<Url, std::string> redirect_target(const Url& base, std::string_view location) {
  auto parsed = Url::parse(location, &base);
  if (parsed.index() == 1) return "Invalid redirect URL: " + std::get<1>(parsed);
  Url next = sanitize_request_url(std::move(std::get<0>(parsed)));
  // Checked after stripping, so the URL that passed is exactly the one returned.
  if (auto error = validate_url_target(next)) return *error;
  return next;
}

std::optional<std::string> safe_http_source_url(std::string_view input) {
  auto parsed = Url::parse(text::trim(input));
  if (parsed.index() == 1) return std::nullopt;
  Url url = std::move(std::get<0>(parsed));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  if (!url.host || url.host->empty()) return std::nullopt;
  url.username.clear();
  url.password.clear();
  url.query.reset();
  url.fragment.reset();
  return url.serialize();
}

std::string safe_url_for_diagnostic(const Url& url) {
  auto safe = safe_http_source_url(url.serialize());
  return safe ? *safe : "<redacted URL>";
}

}  // namespace nyx::web
