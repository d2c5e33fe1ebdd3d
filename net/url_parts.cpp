/*
 * Splits and joins URLs through libcurl's URL parser, and recognises loopback hosts from their
 * text alone, without a lookup. Each parsing function owns its handle for one call, so calls share
 * no state.
 */
#include "net/url_parts.hpp"

#include <arpa/inet.h>

#include <memory>

#include <curl/curl.h>

#include "base/text/ascii_case.hpp"

namespace nyx::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Copies the text before releasing it, as curl's strings must go back through curl_free. A part
// the URL lacks gives nullopt.
std::optional<std::string> part_of(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view url) {
  Url parsed(curl_url());
  // The flag admits schemes that libcurl itself cannot transfer.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto scheme = part_of(parsed.get(), CURLUPART_SCHEME);
  auto host = part_of(parsed.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  // With the flag, https without a written port gives "443"; a scheme with no known port gives an
  // empty string.
  auto port = part_of(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return UrlOrigin{text::ascii_lowercase(*scheme), text::ascii_lowercase(*host), port.value_or("")};
}

bool is_loopback_host(std::string_view host) {
  const std::string lower = text::ascii_lowercase(host);
  // Whole-string matches, so "localhost." with its final dot is not accepted.
  if (lower == "localhost" || lower == "[::1]") return true;
  in_addr v4{};
  // inet_pton takes only the dotted quad, not the short forms some resolvers accept.
  return ::inet_pton(AF_INET, lower.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  Url parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(base).c_str(),
                              CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  // On a handle holding a URL, a relative one is resolved against it.
  if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(reference).c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return std::nullopt;
  return part_of(parsed.get(), CURLUPART_URL);
}

}  // namespace nyx::net
