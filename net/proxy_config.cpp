/*
 * Checks a proxy URL step by step and throws InvalidProxy at the first rule it breaks. The raw
 * text is scanned for blanks and control bytes, then libcurl parses it, and the scheme and host
 * are read back from the parsed handle. Every refusal passes through refuse, which puts the URL
 * through display_url before quoting it.
 */
#include "net/proxy_config.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>

#include "net/display_url.hpp"
#include "net/http_error.hpp"

namespace nyx::net {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

[[noreturn]] void refuse(std::string_view url, std::string_view reason) {
  throw HttpError(HttpErrorKind::InvalidProxy,
                  "invalid proxy URL \"" + display_url(url) + "\": " + std::string(reason));
}

}  // namespace

void validate_proxy_url(std::string_view url) {
  if (url.empty()) refuse(url, "empty");
  for (unsigned char c : url) {
    // As unsigned values, bytes from 0x80 up pass this test; as negative chars they would count as
    // below 0x20 and be refused.
    if (c <= 0x20 || c == 0x7F) refuse(url, "it contains blanks or control characters");
  }
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  const std::string text(url);
  // The flags let a URL without a scheme parse, and let through schemes libcurl has no handler
  // for, such as socks5h, so that the list below decides.
  const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(),
                                    CURLU_DEFAULT_SCHEME | CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_BAD_PORT_NUMBER) refuse(url, "bad port number");
  if (rc != CURLUE_OK) refuse(url, "not a valid URL");

  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) refuse(url, "not a valid URL");
  const std::string scheme_text(scheme);
  curl_free(scheme);
  static constexpr std::array<std::string_view, 6> kSchemes = {"http",    "https",  "socks4",
                                                               "socks4a", "socks5", "socks5h"};
  bool known = false;
  for (auto s : kSchemes) known = known || s == scheme_text;
  if (!known) refuse(url, "unsupported proxy scheme \"" + scheme_text + "\"");

  char* host = nullptr;
  const CURLUcode host_rc = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const bool has_host = host_rc == CURLUE_OK && host != nullptr && host[0] != '\0';
  // Freed before refuse can throw, which would otherwise leak the string; has_host has already
  // been worked out from it.
  curl_free(host);
  if (!has_host) refuse(url, "no host");
}

}  // namespace nyx::net
