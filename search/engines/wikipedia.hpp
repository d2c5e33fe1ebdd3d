/*
 * Declares the JSON parser and the engine built around it. WikipediaParser fits the HtmlParser
 * interface although its pages are JSON, so HtmlEngine can fetch for it; Wikipedia hands config
 * and search on to that engine.
 */
#pragma once

#include <memory>

#include "search/engine.hpp"
#include "search/html_engine.hpp"
#include "search/http_fetcher.hpp"

namespace nyx::search {

// Article hits of Wikipedia's search API (JSON).
class WikipediaParser final : public HtmlParser {
 public:
  EngineConfig default_config() const override;
  std::string request_url(const EngineConfig& config, const SearchQuery& query) const override;
  std::vector<SearchResult> parse(std::string_view page, const EngineConfig& config) const override;
};

class Wikipedia final : public SearchEngine {
 public:
  static std::shared_ptr<Wikipedia> with_http_fetcher(std::shared_ptr<HttpFetcher> fetcher);

  const EngineConfig& config() const override { return engine_->config(); }
  async::Awaitable<std::vector<SearchResult>> search(SearchQuery query) override;

 private:
  // Private, so that with_http_fetcher is the way in and engine_ comes from HtmlEngine::create.
  explicit Wikipedia(std::shared_ptr<HtmlEngine> engine) : engine_(std::move(engine)) {}
  std::shared_ptr<HtmlEngine> engine_;
};

}  // namespace nyx::search
