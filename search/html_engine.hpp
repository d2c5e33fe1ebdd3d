#pragma once

#include <memory>
#include <string>
#include <vector>

#include "search/engine.hpp"
#include "search/page_fetcher.hpp"

namespace nyx::search {

// How one engine's result pages are asked for and read.
class HtmlParser {
 public:
  virtual ~HtmlParser() = default;
  virtual EngineConfig default_config() const = 0;
  virtual std::string request_url(const EngineConfig& config, const SearchQuery& query) const = 0;
  // The hits of one page, in page order; none when the page holds none.
  virtual std::vector<SearchResult> parse(std::string_view page, const EngineConfig& config) const = 0;
};

// An engine that fetches a result page and reads it with its parser.
class HtmlEngine final : public SearchEngine {
 public:
  HtmlEngine(EngineConfig config, std::shared_ptr<const HtmlParser> parser,
             std::shared_ptr<PageFetcher> fetcher);
  // With the parser's default configuration.
  static std::shared_ptr<HtmlEngine> create(std::shared_ptr<const HtmlParser> parser,
                                            std::shared_ptr<PageFetcher> fetcher);

  const EngineConfig& config() const override { return config_; }
  async::Awaitable<std::vector<SearchResult>> search(SearchQuery query) override;

 private:
  EngineConfig config_;
  std::shared_ptr<const HtmlParser> parser_;
  std::shared_ptr<PageFetcher> fetcher_;
};

// Helpers of the parsers.
// "base?key=value&...", the pairs form-encoded.
std::string url_with_query(std::string_view base,
                           const std::vector<std::pair<std::string, std::string>>& pairs);
// `href` resolved against `base`; empty when it does not parse.
std::string resolve_href(std::string_view href, std::string_view base);
// The value of the first query pair named `key` in `url`, decoded.
std::optional<std::string> query_value(std::string_view url, std::string_view key);

}  // namespace nyx::search
