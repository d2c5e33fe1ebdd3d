/*
 * Declares a parser without state of its own: HtmlEngine asks it for the defaults, the request
 * address and the hits.
 */
#pragma once

#include "search/html_engine.hpp"

namespace nyx::search {

// 360 Search's result page.
class So360Parser final : public HtmlParser {
 public:
  EngineConfig default_config() const override;
  std::string request_url(const EngineConfig& config, const SearchQuery& query) const override;
  std::vector<SearchResult> parse(std::string_view page, const EngineConfig& config) const override;
};

}  // namespace nyx::search
