// libFuzzer target for the URL parser and the rules over it: any text, alone
// or as a reference against a fixed base, either parses or is refused, never
// crashes, and an http(s) URL's serialisation parses back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/sanitize_http_urls.hpp"
#include "web/url.hpp"
#include "web/url_rules.hpp"

namespace {

void check(const std::variant<nyx::web::Url, std::string>& parsed) {
  if (parsed.index() != 0) return;
  const auto& url = std::get<0>(parsed);
  const std::string text = url.serialize();
  if (url.scheme == "http" || url.scheme == "https") {
    auto again = nyx::web::Url::parse(text);
    if (again.index() != 0 || std::get<0>(again).serialize() != text) std::abort();
  }
  (void)nyx::web::validate_url_target(url);
  (void)nyx::web::sanitize_request_url(url).serialize();
  (void)nyx::web::safe_url_for_diagnostic(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto base = std::get<0>(nyx::web::Url::parse("https://u:p@h.example:8443/a/b?q=1#f"));
  check(nyx::web::Url::parse(input));
  check(nyx::web::Url::parse(input, &base));
  (void)nyx::web::redirect_target(base, input);
  (void)nyx::web::sanitize_http_urls(input);
  (void)nyx::web::parse_form_urlencoded(input);
  return 0;
}
