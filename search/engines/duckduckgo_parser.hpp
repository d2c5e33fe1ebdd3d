/*
 * An HtmlParser without state of its own: requests and parsing depend only on the configuration,
 * query and page passed in.
 */
#pragma once

#include "search/html_engine.hpp"

namespace nyx::search {

// DuckDuckGo's HTML result page.
class DuckDuckGoParser final : public HtmlParser {
 public:
  EngineConfig default_config() const override;
  std::string request_url(const EngineConfig& config, const SearchQuery& query) const override;
  std::vector<SearchResult> parse(std::string_view page, const EngineConfig& config) const override;
};

}  // namespace nyx::search
