/*
 * Builds Baidu search requests and reads hits from the HTML result page. Each "c-container" block
 * gives at most one hit, in page order, and the lookups inside it fall back to a second place when
 * the first is absent. The configuration's base URL serves both to form the request and to resolve
 * relative links.
 */
#include "search/engines/baidu_parser.hpp"

#include "search/html_dom.hpp"

namespace nyx::search {

using Dom = HtmlDocument;

EngineConfig BaiduParser::default_config() const {
  return {.name = "baidu",
          .shortcut = "bd",
          .weight = 1.0,
          .timeout_seconds = 30,
          .enabled = true,
          .base_url = engine_base_url("baidu", "https://www.baidu.com")};
}

std::string BaiduParser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/s", {{"wd", query.text}, {"ie", "utf-8"}});
}

std::vector<SearchResult> BaiduParser::parse(std::string_view page, const EngineConfig& config) const {
  std::vector<SearchResult> out;
  Dom doc(page);
  for (auto block : Dom::find_all(doc.root(), element("div", "c-container"))) {
    auto heading = Dom::find_first(block, element("h3"));
    // In a block without an h3 the first link of the block takes over, and its text becomes the
    // title.
    auto link = Dom::find_first(heading != nullptr ? heading : block, element("a"));
    if (link == nullptr) continue;
    SearchResult hit;
    // "mu" holds the target; the link goes through the engine's redirector.
    auto target = Dom::attribute(block, "mu");
    // An empty "mu" counts as missing, so the hit keeps the redirector link.
    if (!target || target->empty()) target = Dom::attribute(link, "href");
    hit.url = resolve_href(target.value_or(""), config.base_url);
    hit.title = Dom::text(heading != nullptr ? heading : link);
    auto abstract = Dom::find_first(block, element("", "c-abstract"));
    if (abstract == nullptr) abstract = Dom::find_first(block, element("", "content-right_8Zs40"));
    if (auto date = Dom::find_first(block, element("span", "c-color-gray2")))
      hit.published_date = Dom::text(date);
    hit.content = Dom::text(abstract);
    // The date leads the abstract.
    if (hit.published_date && hit.content.starts_with(*hit.published_date))
      hit.content = std::string(std::string_view(hit.content).substr(hit.published_date->size()));
    while (!hit.content.empty() && hit.content.front() == ' ') hit.content.erase(0, 1);
    // A block that yields no URL is dropped, so each hit returned has one.
    if (!hit.url.empty()) out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace nyx::search
