/*
 * Runs the engine parsers against a local HTTP server and checks hits, requests, errors and
 * default addresses. A table of cases pairs each parser with a stored page and the hits expected
 * from it. The fixture class points an engine at the server, so a case passes through request
 * building, a real fetch and parsing. Two further tests call parsers directly, without a server.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "search/engines/baidu_parser.hpp"
#include "search/engines/bing_china_parser.hpp"
#include "search/engines/bing_parser.hpp"
#include "search/engines/brave_parser.hpp"
#include "search/engines/duckduckgo_parser.hpp"
#include "search/engines/google_parser.hpp"
#include "search/engines/so360_parser.hpp"
#include "search/engines/sogou_parser.hpp"
#include "search/engines/wikipedia.hpp"
#include "search/http_fetcher.hpp"
#include "search/search.hpp"
#include "search/search_error.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/source_root.hpp"
#include "web/url.hpp"

namespace nyx::search {
namespace {

// Reads the bytes in binary mode, so line ends and UTF-8 text reach the parser unchanged. A file
// that cannot be opened gives an empty string, which then shows up as a search without hits.
std::string fixture(const std::string& name) {
  std::ifstream in(testing::source_root() / "search" / "fixtures" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Hit {
  std::string url;  // "BASE" stands for the server's address
  std::string title;
  std::string content;
  // No value means that the hit must carry no date at all, which differs from an empty one.
  std::optional<std::string> published;
};

// One row of the table: what the server serves at which path, and what the engine must make of it.
struct EngineCase {
  std::string label;
  std::shared_ptr<HtmlParser> parser;
  std::string fixture;
  std::string path;       // requested path
  std::string query_key;  // carries the query text
  std::vector<Hit> hits;
};

// The expected hits stand in page order, since they are compared by index. Both Bing parsers read
// the same feed and must agree on it. Addresses starting with BASE cover links that are resolved
// against, or built from, the configured base address.
std::vector<EngineCase> engine_cases() {
  return {
      {"duckduckgo",
       std::make_shared<DuckDuckGoParser>(),
       "duckduckgo.html",
       "/html/",
       "q",
       {{"https://example.org/async?x=1", "Async Rust book", "Learn & write async code.",
         "2024-03-01T00:00:00.0000000"},
        {"https://example.com/direct", "Direct link", "Second hit.", {}}}},
      {"bing",
       std::make_shared<BingParser>(),
       "bing.rss",
       "/search",
       "q",
       {{"https://example.net/one", "First & best", "One bold line", "Tue, 05 Mar 2024 10:00:00 GMT"},
        {"https://example.net/two", "Second", "Two", {}}}},
      {"bing_cn",
       std::make_shared<BingChinaParser>(),
       "bing.rss",
       "/search",
       "q",
       {{"https://example.net/one", "First & best", "One bold line", "Tue, 05 Mar 2024 10:00:00 GMT"},
        {"https://example.net/two", "Second", "Two", {}}}},
      {"brave",
       std::make_shared<BraveParser>(),
       "brave.html",
       "/search",
       "q",
       {{"https://brave.example/page", "Brave hit", "A description.", "3 days ago"},
        {"BASE/relative/path", "Relative", "Rel.", {}}}},
      {"sogou",
       std::make_shared<SogouParser>(),
       "sogou.html",
       "/web",
       "query",
       {{"https://sogou.example/article", "搜狗 结果", "正文摘要", "2024-1-2"},
        {"https://plain.example/", "Plain", "Old layout", {}}}},
      {"360",
       std::make_shared<So360Parser>(),
       "so360.html",
       "/s",
       "q",
       {{"https://so360.example/a", "360 title", "First snippet", {}},
        {"https://direct.example/b", "Second", "Second snippet", {}}}},
      {"baidu",
       std::make_shared<BaiduParser>(),
       "baidu.html",
       "/s",
       "wd",
       {{"https://baidu.example/one", "百度 一", "摘要一", "2024年3月1日"},
        {"https://baidu.example/two", "Two", "Second", {}}}},
      {"google",
       std::make_shared<GoogleParser>(),
       "google.html",
       "/search",
       "q",
       {{"https://google.example/a", "Google A", "Snippet A.", "Mar 3, 2024"},
        {"https://google.example/b", "B", "Snippet B.", {}}}},
      {"wikipedia",
       std::make_shared<WikipediaParser>(),
       "wikipedia.json",
       "/w/api.php",
       "srsearch",
       {{"BASE/wiki/Async_programming", "Async programming", "An async model", "2024-02-01T12:00:00Z"},
        {"BASE/wiki/C++20", "C++20", "Standard", "2023-12-24T08:00:00Z"}}},
  };
}

// Splits at the first "?" and decodes the pairs, so "/s?q=rust+%26+async" with key "q" gives "rust
// & async". The first pair with the key wins; a target without a query gives no value.
std::optional<std::string> query_param(const std::string& target, const std::string& key) {
  const auto q = target.find('?');
  if (q == std::string::npos) return std::nullopt;
  for (auto& [k, v] : web::parse_form_urlencoded(target.substr(q + 1))) {
    if (k == key) return v;
  }
  return std::nullopt;
}

class EnginesTest : public ::testing::Test {
 protected:
  // Keeps the parser's defaults apart from the base address. The config is passed to the
  // constructor because HtmlEngine::create would use the real host.
  std::shared_ptr<HtmlEngine> engine_at(const std::shared_ptr<HtmlParser>& parser) {
    auto config = parser->default_config();
    config.base_url = server_.url();
    return std::make_shared<HtmlEngine>(config, parser, std::make_shared<HttpFetcher>());
  }

  // Members are destroyed in reverse order, so the runtime stops while the server still exists.
  testing::HttpServer server_;
  async::Runtime rt_{{.worker_threads = 2}};
};

TEST_F(EnginesTest, EachParserReadsItsResultPage) {
  for (const auto& c : engine_cases()) {
    SCOPED_TRACE(c.label);
    // The server is shared by the cases; without this the count of one request below would fail
    // from the second case on.
    server_.clear_requests();
    // Several cases use the same path, such as "/search" for Bing and Brave, so the test needs the
    // newer route to take the place of the older one.
    server_.route("GET", c.path,
                  testing::Response::text(200, fixture(c.fixture), "text/html; charset=utf-8"));
    auto engine = engine_at(c.parser);
    // The space and the ampersand test the encoding: sent raw, the query would be cut at "&" and
    // arrive as "rust ".
    const auto hits = rt_.block_on(engine->search(SearchQuery("rust & async")));
    // A wrong count ends the whole test here, which keeps the loop from indexing past the expected
    // hits.
    ASSERT_EQ(hits.size(), c.hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
      auto url = c.hits[i].url;
      // Drops the four letters of BASE, so "BASE/relative/path" becomes the server's address
      // followed by "/relative/path".
      if (url.starts_with("BASE")) url = server_.url() + url.substr(4);
      EXPECT_EQ(hits[i].url, url);
      EXPECT_EQ(hits[i].title, c.hits[i].title);
      EXPECT_EQ(hits[i].content, c.hits[i].content);
      EXPECT_EQ(hits[i].published_date, c.hits[i].published);
      // The name is added by HtmlEngine::search after parsing, so this checks the engine and not
      // the parser.
      EXPECT_EQ(hits[i].engines, std::set<std::string>{engine->config().name});
    }
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(query_param(requests[0].target, c.query_key), "rust & async");
    // The fetcher must present itself as a browser, as kSearchUserAgent does.
    EXPECT_NE(requests[0].header("User-Agent").value_or("").find("Mozilla/5.0"), std::string::npos);
  }
}

// A page that arrives with status 200 but holds no hits makes the engine throw. Search has to turn
// that into an entry of engine_errors and still return normally.
TEST_F(EnginesTest, ChangedPageIsAnEngineErrorOfTheSearch) {
  for (const auto& c : engine_cases()) {
    SCOPED_TRACE(c.label);
    // For the Wikipedia case this text is not even JSON, so its parser takes the path of a failed
    // parse and ends with no hits as well.
    server_.route("GET", c.path,
                  testing::Response::text(200, "<html><body><p>new layout</p></body></html>", "text/html"));
    // A new Search for each case holds one engine, so exactly one error is expected.
    Search search;
    search.add_engine(engine_at(c.parser));
    const auto results = rt_.block_on(search.search(SearchQuery("x")));
    EXPECT_TRUE(results.results.empty());
    ASSERT_EQ(results.engine_errors.size(), 1u);
    EXPECT_EQ(results.engine_errors[0].engine, c.parser->default_config().name);
  }
}

TEST(EngineParsers, AHeadingLinkWithoutHrefIsReadAsNoTarget) {
  // The heading's link stands in for the block's and has no href: it was
  // read as a value it does not have (the sanitizer stops that read).
  const std::string page =
      R"(<div class="vrwrap"><a href="https://a.example/">x</a><h3><a>title</a></h3></div>)";
  // No fetch is involved, so the parser is called directly with its own defaults.
  const SogouParser sogou;
  for (const auto& hit : sogou.parse(page, sogou.default_config())) EXPECT_EQ(hit.title, "title");
}

TEST(EngineDefaults, RealAddressesUnlessTheSettingNamesAnother) {
  EXPECT_EQ(DuckDuckGoParser().default_config().base_url, "https://html.duckduckgo.com");
  EXPECT_EQ(BingChinaParser().default_config().base_url, "https://cn.bing.com");
  EXPECT_EQ(WikipediaParser().default_config().base_url, "https://en.wikipedia.org");
  // From here to the end of the test the variable is set, so the checks of the built-in addresses
  // have to come before it. The same parser type now answers with the setting, which shows that
  // the address is not kept from the earlier call. The last check shows that the variable for
  // bing_cn leaves bing alone.
  testing::ScopedEnv env({{"NYX_SEARCH_URL_BING_CN", "http://127.0.0.1:9"}});
  EXPECT_EQ(BingChinaParser().default_config().base_url, "http://127.0.0.1:9");
  EXPECT_EQ(BingParser().default_config().base_url, "https://www.bing.com");
}

}  // namespace
}  // namespace nyx::search
