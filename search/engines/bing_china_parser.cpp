/*
 * Queries Bing's Chinese site for its RSS form, so that parsing is left to rss_items, shared with
 * BingParser.
 */
#include "search/engines/bing_china_parser.hpp"

#include "search/engines/rss_items.hpp"

namespace nyx::search {

EngineConfig BingChinaParser::default_config() const {
  return {.name = "bing_cn",
          .shortcut = "bcn",
          .weight = 0.9,
          .timeout_seconds = 10,
          .enabled = true,
          .base_url = engine_base_url("bing_cn", "https://cn.bing.com")};
}

std::string BingChinaParser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/search",
                        {{"format", "rss"}, {"q", query.text}, {"ensearch", "0"}});
}

// The configuration goes unused: the feed's links are taken as they stand, not resolved against
// the base URL.
std::vector<SearchResult> BingChinaParser::parse(std::string_view page, const EngineConfig&) const {
  return rss_items(page);
}

}  // namespace nyx::search
