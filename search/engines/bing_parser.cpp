/*
 * Queries Bing with "format=rss", which gives a feed in place of an HTML page and lets rss_items
 * do the parsing.
 */
#include "search/engines/bing_parser.hpp"

#include "search/engines/rss_items.hpp"

namespace nyx::search {

EngineConfig BingParser::default_config() const {
  return {.name = "bing",
          .shortcut = "bi",
          .weight = 1.0,
          .timeout_seconds = 10,
          .enabled = true,
          .base_url = engine_base_url("bing", "https://www.bing.com")};
}

// The "format" parameter and parse belong together: without it the answer would not be a feed.
std::string BingParser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/search", {{"format", "rss"}, {"q", query.text}});
}

std::vector<SearchResult> BingParser::parse(std::string_view page, const EngineConfig&) const {
  return rss_items(page);
}

}  // namespace nyx::search
