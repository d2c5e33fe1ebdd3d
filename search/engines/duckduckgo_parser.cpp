/*
 * Requests DuckDuckGo's HTML page and reads its "result" blocks in page order. Links are unwrapped
 * from the redirector before they are resolved against the base URL, so hits carry the target
 * address.
 */
#include "search/engines/duckduckgo_parser.hpp"

#include "search/html_dom.hpp"

namespace nyx::search {

using Dom = HtmlDocument;

EngineConfig DuckDuckGoParser::default_config() const {
  return {.name = "duckduckgo",
          .shortcut = "ddg",
          .weight = 1.0,
          .timeout_seconds = 10,
          .enabled = true,
          .base_url = engine_base_url("duckduckgo", "https://html.duckduckgo.com")};
}

std::string DuckDuckGoParser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/html/", {{"q", query.text}});
}

std::vector<SearchResult> DuckDuckGoParser::parse(std::string_view page, const EngineConfig& config) const {
  std::vector<SearchResult> out;
  Dom doc(page);
  for (auto block : Dom::find_all(doc.root(), element("div", "result"))) {
    // Advertisements carry the "result" class as well, so the search above finds them and they
    // have to be left out here.
    if (Dom::has_class(block, "result--ad")) continue;
    auto link = Dom::find_first(block, element("a", "result__a"));
    if (link == nullptr) continue;
    // An href without "uddg" is kept as it is and may be relative, which is why it is still
    // resolved below.
    std::string href = Dom::attribute(link, "href").value_or("");
    // Links go through the engine's redirector, the target in "uddg".
    if (auto target = query_value(href, "uddg")) href = *target;
    SearchResult hit;
    hit.url = resolve_href(href, config.base_url);
    hit.title = Dom::text(link);
    hit.content = Dom::text(Dom::find_first(block, element("", "result__snippet")));
    if (auto stamp = Dom::find_first(block, element("", "result__timestamp")))
      hit.published_date = Dom::text(stamp);
    if (!hit.url.empty()) out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace nyx::search
