/*
 * Reads the items of an RSS feed into hits, in feed order; shared by both Bing parsers.
 */
#include "search/engines/rss_items.hpp"

#include <pugixml.hpp>

#include "base/text/trim.hpp"
#include "search/html_dom.hpp"

namespace nyx::search {

std::vector<SearchResult> rss_items(std::string_view feed) {
  std::vector<SearchResult> out;
  pugi::xml_document doc;
  // Text that does not parse as XML gives an empty list, not an exception.
  if (!doc.load_buffer(feed.data(), feed.size())) return out;
  for (auto item : doc.child("rss").child("channel").children("item")) {
    SearchResult hit;
    hit.url = std::string(text::trim(item.child_value("link")));
    hit.title = std::string(text::trim(item.child_value("title")));
    // Descriptions may carry markup of their own.
    hit.content = HtmlDocument::text(HtmlDocument(item.child_value("description")).root());
    const std::string date(text::trim(item.child_value("pubDate")));
    // pugixml gives an empty string for a missing element, so an undated item leaves
    // published_date unset.
    if (!date.empty()) hit.published_date = date;
    if (!hit.url.empty()) out.push_back(std::move(hit));
  }
  return out;
}

}  // namespace nyx::search
