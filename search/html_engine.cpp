/*
 * Joins a parser and a fetcher into a search engine and holds the URL helpers that parsers share.
 * A search builds the address, waits for the page, parses it and then stamps the engine's name on
 * the hits. An empty list counts as a failure and is thrown as a parse error, so callers get at
 * least one hit or an exception.
 */
#include "search/html_engine.hpp"

#include <fmt/format.h>

#include "search/search_error.hpp"
#include "web/url.hpp"

namespace nyx::search {

HtmlEngine::HtmlEngine(EngineConfig config, std::shared_ptr<const HtmlParser> parser,
                       std::shared_ptr<PageFetcher> fetcher)
    : config_(std::move(config)), parser_(std::move(parser)), fetcher_(std::move(fetcher)) {}

std::shared_ptr<HtmlEngine> HtmlEngine::create(std::shared_ptr<const HtmlParser> parser,
                                               std::shared_ptr<PageFetcher> fetcher) {
  // The config has to be read before the next line moves parser away.
  auto config = parser->default_config();
  return std::make_shared<HtmlEngine>(std::move(config), std::move(parser), std::move(fetcher));
}

// The query is taken by value so that it lives in the coroutine across the fetch. The engine must
// stay alive until then too, as parser_ and config_ are used again afterwards.
async::Awaitable<std::vector<SearchResult>> HtmlEngine::search(SearchQuery query) {
  const auto url = parser_->request_url(config_, query);
  const auto page = co_await fetcher_->fetch(url, std::chrono::seconds(config_.timeout_seconds));
  auto hits = parser_->parse(page, config_);
  // A page the parser no longer understands reads as no hits: report it.
  if (hits.empty())
    throw SearchError(SearchErrorKind::Parse, fmt::format("{}: no results in the result page", config_.name));
  for (auto& hit : hits) hit.engines.insert(config_.name);
  co_return hits;
}

std::string url_with_query(std::string_view base,
                           const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out(base);
  // A base that already has a query is extended: "/s?a=1" goes on with "&", "/s" with "?".
  out += out.find('?') == std::string::npos ? '?' : '&';
  out += web::serialize_form_urlencoded(pairs);
  return out;
}

std::string resolve_href(std::string_view href, std::string_view base) {
  auto parsed_base = web::Url::parse(base);
  // Index 0 holds the parsed URL. A base that does not parse gives an empty result even when href
  // is absolute.
  if (parsed_base.index() != 0) return {};
  auto url = web::Url::parse(href, &std::get<0>(parsed_base));
  if (url.index() != 0) return {};
  return std::get<0>(url).serialize();
}

std::optional<std::string> query_value(std::string_view url, std::string_view key) {
  auto parsed = web::Url::parse(url, nullptr);
  if (parsed.index() != 0) {
    // Protocol-relative links ("//host/path?...").
    auto base = web::Url::parse("https://localhost/");
    parsed = web::Url::parse(url, &std::get<0>(base));
    if (parsed.index() != 0) return std::nullopt;
  }
  const auto& u = std::get<0>(parsed);
  if (!u.query) return std::nullopt;
  for (auto& [k, v] : web::parse_form_urlencoded(*u.query)) {
    if (k == key) return v;
  }
  return std::nullopt;
}

}  // namespace nyx::search
