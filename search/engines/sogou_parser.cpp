/*
 * Builds Sogou's search address and reads hits from its result page. For each block parse settles
 * on a link, then on a target, title, summary and date. A block is dropped when it has no link or
 * its address does not resolve; a missing summary or date does not cost the hit.
 */
#include "search/engines/sogou_parser.hpp"

#include "search/html_dom.hpp"

namespace nyx::search {

using Dom = HtmlDocument;

EngineConfig SogouParser::default_config() const {
  return {.name = "sogou",
          .shortcut = "sg",
          .weight = 0.8,
          .timeout_seconds = 10,
          .enabled = true,
          .base_url = engine_base_url("sogou", "https://www.sogou.com")};
}

std::string SogouParser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/web", {{"query", query.text}});
}

std::vector<SearchResult> SogouParser::parse(std::string_view page, const EngineConfig& config) const {
  std::vector<SearchResult> out;
  Dom doc(page);
  // One walk with a joined predicate keeps the hits of both block layouts in page order; two
  // separate walks would group them by layout.
  auto block_of = [](Dom::Node n) { return element("div", "vrwrap")(n) || element("div", "rb")(n); };
  for (auto block : Dom::find_all(doc.root(), block_of)) {
    auto link =
        Dom::find_first(block, [](Dom::Node n) { return Dom::is_tag(n, "a") && Dom::attribute(n, "href"); });
    auto heading = Dom::find_first(block, element("h3"));
    // The heading's link replaces the first link that has an href, even when it has none itself,
    // so the href has to be read as optional below.
    if (heading != nullptr) {
      if (auto a = Dom::find_first(heading, element("a"))) link = a;
    }
    if (link == nullptr) continue;
    SearchResult hit;
    // Links go through the engine's redirector; the target is kept in data-url.
    auto direct =
        Dom::find_first(block, [](Dom::Node n) { return Dom::attribute(n, "data-url").has_value(); });
    // The heading's own link may have no href: then there is no target.
    const auto target = direct != nullptr ? Dom::attribute(direct, "data-url") : Dom::attribute(link, "href");
    hit.url = resolve_href(target.value_or(""), config.base_url);
    hit.title = Dom::text(heading != nullptr ? heading : link);
    // The first class present in this order wins, even if its text is empty; the later ones are
    // then not looked at.
    for (const char* cls : {"space-txt", "str-text-info", "ft", "text-layout"}) {
      if (auto c = Dom::find_first(block, element("", cls))) {
        hit.content = Dom::text(c);
        break;
      }
    }
    if (auto date = Dom::find_first(block, element("", "cite-date"))) hit.published_date = Dom::text(date);
    if (!hit.url.empty()) out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace nyx::search
