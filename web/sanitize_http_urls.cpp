/*
 * Rewrites the http(s) addresses inside free text and copies the text between them unchanged.
 * Match offsets refer to the UTF-8 copy, not to the input, because lossy decoding can change
 * lengths.
 */
#include "web/sanitize_http_urls.hpp"

#include "base/text/lossy_decode.hpp"
#include "base/text/pcre2_regex.hpp"
#include "base/text/utf8.hpp"
#include "web/url_rules.hpp"

namespace nyx::web {

std::string sanitize_http_urls(std::string_view input) {
  static const text::Pcre2Regex pattern(R"((?i)https?://[^\s<>"'`]+)");
  // The matcher wants valid UTF-8; error texts from libraries may not be.
  const std::string valid = text::is_valid_utf8(input) ? std::string(input) : text::from_utf8_lossy(input);
  std::string out;
  // End of the last match handled; text from here to the next match is still to be copied.
  std::size_t copied = 0;
  pattern.for_each_match(valid, [&](const text::RegexMatch& m) {
    out.append(valid, copied, m.start() - copied);
    std::string_view url = std::string_view(valid).substr(m.start(), m.end() - m.start());
    std::size_t keep = url.size();
    while (keep > 0 && std::string_view("!),.:;?]}").find(url[keep - 1]) != std::string_view::npos) --keep;
    const std::string_view suffix = url.substr(keep);
    if (auto safe = safe_http_source_url(url.substr(0, keep))) {
      out += *safe;
      out += suffix;
    }
    copied = m.end();
    return true;
  });
  out.append(valid, copied, std::string::npos);
  return out;
}

}  // namespace nyx::web
