/*
 * Turns a query into a 360 search address and the fetched page back into hits. HtmlEngine passes
 * the same config to both steps, so relative links resolve against the host that was asked. parse
 * walks the result blocks in page order and copies strings out of the DOM, because its nodes die
 * with the local document.
 */
#include "search/engines/so360_parser.hpp"

#include "search/html_dom.hpp"

namespace nyx::search {

using Dom = HtmlDocument;

EngineConfig So360Parser::default_config() const {
  return {.name = "360",
          .shortcut = "360",
          .weight = 0.8,
          .timeout_seconds = 10,
          .enabled = true,
          .base_url = engine_base_url("360", "https://www.so.com")};
}

std::string So360Parser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/s", {{"q", query.text}});
}

std::vector<SearchResult> So360Parser::parse(std::string_view page, const EngineConfig& config) const {
  std::vector<SearchResult> out;
  Dom doc(page);
  for (auto block : Dom::find_all(doc.root(), element("li", "res-list"))) {
    auto heading = Dom::find_first(block, element("h3", "res-title"));
    // Without a title heading the block's first link serves; a block with no link is skipped.
    auto link = Dom::find_first(heading != nullptr ? heading : block, element("a"));
    if (link == nullptr) continue;
    SearchResult hit;
    // The real target is in data-mdurl; href may go through the redirector.
    auto target = Dom::attribute(link, "data-mdurl");
    if (!target) target = Dom::attribute(link, "href");
    hit.url = resolve_href(target.value_or(""), config.base_url);
    hit.title = Dom::text(link);
    auto description = Dom::find_first(block, element("", "res-desc"));
    if (description == nullptr) description = Dom::find_first(block, element("", "res-comm-con"));
    // A null node reads as empty text, so a hit without a description is kept.
    hit.content = Dom::text(description);
    if (auto date = Dom::find_first(block, element("", "gray"))) hit.published_date = Dom::text(date);
    if (!hit.url.empty()) out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace nyx::search
