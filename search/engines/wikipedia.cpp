/*
 * Queries Wikipedia's search API and turns its JSON reply into hits whose addresses are built from
 * the article titles. WikipediaParser does the work on both sides of the fetch, and Wikipedia
 * wraps an HtmlEngine that runs it. A reply that is not JSON or lacks the result list gives no
 * hits, which HtmlEngine then reports as a parse error.
 */
#include "search/engines/wikipedia.hpp"

#include "base/json/parser.hpp"
#include "search/html_dom.hpp"

namespace nyx::search {

namespace {

// Title to path segment: spaces as "_", the rest percent-encoded as a path.
std::string article_path(std::string_view title) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are read as unsigned, so those above 127 shift to a valid index into kHex. The two
  // bytes C3 A9 of "é" become "%C3%A9", and "?" becomes "%3F" instead of starting a query, while
  // "C++20" stays as it is.
  for (unsigned char c : title) {
    if (c == ' ') {
      out += '_';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

EngineConfig WikipediaParser::default_config() const {
  return {.name = "wikipedia",
          .shortcut = "wp",
          .weight = 0.8,
          .timeout_seconds = 10,
          .enabled = true,
          .base_url = engine_base_url("wikipedia", "https://en.wikipedia.org")};
}

std::string WikipediaParser::request_url(const EngineConfig& config, const SearchQuery& query) const {
  return url_with_query(config.base_url + "/w/api.php", {{"action", "query"},
                                                         {"list", "search"},
                                                         {"format", "json"},
                                                         {"srlimit", "10"},
                                                         {"srsearch", query.text}});
}

std::vector<SearchResult> WikipediaParser::parse(std::string_view page, const EngineConfig& config) const {
  std::vector<SearchResult> out;
  json::Value doc;
  try {
    doc = json::parse(page);
  } catch (const std::exception&) {
    return out;
  }
  // The shape is checked level by level before it is used. The pointer refers into doc, which must
  // stay unchanged while the items are read.
  const auto* hits =
      doc.is_object() && doc.contains("query") && doc["query"].is_object() ? &doc["query"] : nullptr;
  if (hits == nullptr || !hits->contains("search") || !(*hits)["search"].is_array()) return out;
  for (const auto& item : (*hits)["search"]) {
    // An item without a string title cannot be given an address, so it is skipped and the others
    // are kept.
    if (!item.is_object() || !item.contains("title") || !item["title"].is_string()) continue;
    const auto& title = item["title"].get_ref<const std::string&>();
    SearchResult hit;
    hit.url = config.base_url + "/wiki/" + article_path(title);
    hit.title = title;
    // Snippets mark the matched words with spans.
    if (item.contains("snippet") && item["snippet"].is_string())
      hit.content = HtmlDocument::text(HtmlDocument(item["snippet"].get_ref<const std::string&>()).root());
    if (item.contains("timestamp") && item["timestamp"].is_string()) hit.published_date = item["timestamp"];
    out.push_back(std::move(hit));
  }
  return out;
}

// The constructor is private and out of reach for std::make_shared, hence the plain new.
std::shared_ptr<Wikipedia> Wikipedia::with_http_fetcher(std::shared_ptr<HttpFetcher> fetcher) {
  return std::shared_ptr<Wikipedia>(
      new Wikipedia(HtmlEngine::create(std::make_shared<WikipediaParser>(), std::move(fetcher))));
}

// Errors of the inner engine pass through unchanged, an empty result included.
async::Awaitable<std::vector<SearchResult>> Wikipedia::search(SearchQuery query) {
  co_return co_await engine_->search(std::move(query));
}

}  // namespace nyx::search
