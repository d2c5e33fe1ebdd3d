/*
 * Pulls a refresh target and the body content out of raw HTML with regular expressions instead of
 * a parser. Each pattern is compiled once, on first use, and shared by later calls. Matches hold
 * offset pairs into the searched text, which group() turns into views, so results are copied into
 * strings before they leave. A regex error gives the same answer as finding nothing.
 */
#include "web/html_scan.hpp"

#include "base/text/ascii_case.hpp"
#include "base/text/pcre2_regex.hpp"
#include "base/text/trim.hpp"

namespace nyx::web {

namespace {

const text::Pcre2Regex& body_re() {
  static const text::Pcre2Regex re(R"((?is)<body\b[^>]*>(.*?)</body\s*>)");
  return re;
}
const text::Pcre2Regex& meta_re() {
  static const text::Pcre2Regex re(R"((?is)<meta\b[^>]*>)");
  return re;
}
const text::Pcre2Regex& attribute_re() {
  // Only one of groups 2 and 3 takes part in a match, depending on the quote style. Readers ask
  // has_group first because a present but empty group 2 looks the same as an absent one once it is
  // a view.
  static const text::Pcre2Regex re(R"re((?is)\b([a-z][a-z0-9:_-]*)\s*=\s*(?:"([^"]*)"|'([^']*)'))re");
  return re;
}

std::string_view group(std::string_view subject, const text::RegexMatch& m, std::size_t i) {
  if (i >= m.groups.size() || !m.groups[i]) return {};
  return subject.substr(m.groups[i]->first, m.groups[i]->second - m.groups[i]->first);
}

bool has_group(const text::RegexMatch& m, std::size_t i) {
  return i < m.groups.size() && m.groups[i].has_value();
}

}  // namespace

std::optional<std::string> html_refresh_location(std::string_view html) {
  std::optional<std::string> answer;
  bool ended = false;
  try {
    meta_re().for_each_match(html, [&](const text::RegexMatch& tag_match) {
      const std::string_view tag = group(html, tag_match, 0);
      std::optional<std::string> http_equiv, content;
      attribute_re().for_each_match(tag, [&](const text::RegexMatch& a) {
        const std::string name = text::ascii_lowercase(group(tag, a, 1));
        const std::string value(text::trim(has_group(a, 2) ? group(tag, a, 2) : group(tag, a, 3)));
        if (name == "http-equiv") http_equiv = text::ascii_lowercase(value);
        if (name == "content") content = value;
        return true;
      });
      if (http_equiv != "refresh") return true;
      // A refresh tag without content, semicolon or equals sign ends the whole search with no
      // result, while a key other than url or an empty target only moves on to the next tag.
      if (!content) return ended = true, false;
      const auto semicolon = content->find(';');
      if (semicolon == std::string::npos) return ended = true, false;
      const std::string_view after = text::trim(std::string_view(*content).substr(semicolon + 1));
      const auto eq = after.find('=');
      if (eq == std::string_view::npos) return ended = true, false;
      if (!text::equals_ignoring_ascii_case(text::trim(after.substr(0, eq)), "url")) return true;
      // For the content 5; URL='/next' the split at the first equals sign leaves '/next', and the
      // loops below strip the quotes to give /next. Later equals signs stay in the target.
      std::string_view target = text::trim(after.substr(eq + 1));
      while (!target.empty() && (target.front() == '"' || target.front() == '\'')) target.remove_prefix(1);
      while (!target.empty() && (target.back() == '"' || target.back() == '\'')) target.remove_suffix(1);
      if (target.empty()) return true;
      answer = std::string(target);
      return false;
    });
  } catch (const text::RegexError&) {
    return std::nullopt;
  }
  if (ended) return std::nullopt;
  return answer;
}

std::optional<std::string> extract_html_body(std::string_view html) {
  std::optional<text::RegexMatch> m;
  try {
    m = body_re().find_at(html, 0);
  } catch (const text::RegexError&) {
    return std::nullopt;  // past the search's bound: the whole document is kept
  }
  if (!m) return std::nullopt;
  return std::string(group(html, *m, 1));
}

}  // namespace nyx::web
