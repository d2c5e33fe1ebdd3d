/*
 * Builds Brave search requests and reads web hits from the HTML result page. Blocks are picked by
 * class and data-type, then each gives its link, title, description and age. Blocks without a
 * usable link are skipped, and the others keep their page order.
 */
#include "search/engines/brave_parser.hpp"

#include "search/html_dom.hpp"

namespace nyx::search {

using Dom = HtmlDocument;

EngineConfig BraveParser::default_config() const {
  return {.name = "brave",
          .shortcut = "br",
          .weight = 1.0,
          .timeout_seconds = 10,
          .enabled = true,
          .base_url = engine_base_url("brave", "https://search.brave.com")};
}

std::string BraveParser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/search", {{"q", query.text}, {"source", "web"}});
}

std::vector<SearchResult> BraveParser::parse(std::string_view page, const EngineConfig& config) const {
  std::vector<SearchResult> out;
  Dom doc(page);
  // A snippet without "data-type" compares as an empty string and is refused, like one of another
  // type.
  auto web_snippet = [](Dom::Node n) {
    return element("div", "snippet")(n) && Dom::attribute(n, "data-type").value_or("") == "web";
  };
  for (auto block : Dom::find_all(doc.root(), web_snippet)) {
    // The search asks for an href, so the attribute can be dereferenced below without a test.
    auto link =
        Dom::find_first(block, [](Dom::Node n) { return Dom::is_tag(n, "a") && Dom::attribute(n, "href"); });
    if (link == nullptr) continue;
    SearchResult hit;
    hit.url = resolve_href(*Dom::attribute(link, "href"), config.base_url);
    auto title = Dom::find_first(link, element("", "title"));
    hit.title = Dom::text(title != nullptr ? title : link);
    auto description = Dom::find_first(block, element("", "snippet-description"));
    if (description == nullptr) description = Dom::find_first(block, element("", "content"));
    if (auto age = Dom::find_first(description, element("", "age"))) hit.published_date = Dom::text(age);
    hit.content = Dom::text(description);
    // With the age "3 days ago", its 10 characters go first, leaving " - text", and the loop then
    // strips " - " to give "text".
    if (hit.published_date && hit.content.starts_with(*hit.published_date)) {
      // The age leads the description: "3 days ago - text".
      auto rest = std::string_view(hit.content).substr(hit.published_date->size());
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '-')) rest.remove_prefix(1);
      // `rest` is a view into hit.content, so it is copied to a new string before the assignment.
      hit.content = std::string(rest);
    }
    if (!hit.url.empty()) out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace nyx::search
