/*
 * Builds Google search requests and reads hits from the rendered result page. Each "g" block needs
 * a link around an h3, which gives both URL and title, while the snippet gives the text and
 * perhaps a date. A date is cut from the front of the text, so it appears only in published_date.
 */
#include "search/engines/google_parser.hpp"

#include "search/html_dom.hpp"

namespace nyx::search {

using Dom = HtmlDocument;

EngineConfig GoogleParser::default_config() const {
  return {.name = "google",
          .shortcut = "g",
          .weight = 1.2,
          .timeout_seconds = 30,
          .enabled = true,
          .base_url = engine_base_url("google", "https://www.google.com")};
}

std::string GoogleParser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/search", {{"q", query.text}, {"hl", "en"}, {"num", "10"}});
}

std::vector<SearchResult> GoogleParser::parse(std::string_view page, const EngineConfig& config) const {
  std::vector<SearchResult> out;
  Dom doc(page);
  for (auto block : Dom::find_all(doc.root(), element("div", "g"))) {
    // The result's link is the one around its h3 heading.
    auto link = Dom::find_first(block, [](Dom::Node n) {
      // Other links in the block, without a heading inside, are passed over. The href test also
      // makes the dereference below valid.
      return Dom::is_tag(n, "a") && Dom::attribute(n, "href") && Dom::find_first(n, element("h3")) != nullptr;
    });
    if (link == nullptr) continue;
    std::string href = *Dom::attribute(link, "href");
    // Redirector links carry the target in "q": "/url?q=T&sa=U" becomes T.
    if (href.starts_with("/url?")) href = query_value(href, "q").value_or("");
    SearchResult hit;
    hit.url = resolve_href(href, config.base_url);
    hit.title = Dom::text(Dom::find_first(link, element("h3")));
    auto snippet = Dom::find_first(block, element("div", "VwiC3b"));
    if (auto date = Dom::find_first(snippet, element("span", "LEwnzc"))) {
      std::string d = Dom::text(date);
      // Written "Mar 3, 2024 — ".
      while (!d.empty() && (d.back() == ' ' || d.back() == '-')) d.pop_back();
      // These three bytes are the em dash in UTF-8, hence the cut by 3. "Mar 3, 2024 — " loses its
      // last space, the dash, then the space before it.
      if (d.ends_with("\xE2\x80\x94")) d.resize(d.size() - 3);
      while (!d.empty() && d.back() == ' ') d.pop_back();
      hit.published_date = d;
      hit.content = Dom::text(snippet);
      // The untrimmed date is matched here, because cutting only `d` would leave the dash at the
      // front of the text.
      auto whole = Dom::text(date);
      if (hit.content.starts_with(whole))
        hit.content = std::string(std::string_view(hit.content).substr(whole.size()));
      while (!hit.content.empty() && hit.content.front() == ' ') hit.content.erase(0, 1);
    } else {
      hit.content = Dom::text(snippet);
    }
    if (!hit.url.empty()) out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace nyx::search
