/*
 * Tests the search from end to end with fake engines, then metrics percentiles, the HTTP fetcher
 * and URL keys on their own. FakeEngine stands in for a real engine, and the SearchTest fixture
 * drives the coroutines to completion on its own runtime. The fetcher tests use a local server and
 * proxy, so no test needs an outside host.
 */
#include "search/search.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "search/http_fetcher.hpp"
#include "search/rank.hpp"
#include "search/search_error.hpp"
#include "testing/http_server.hpp"
#include "testing/local_proxy.hpp"

namespace nyx::search {
namespace {

SearchResult hit(std::string url, std::string title = "t", std::string content = "c") {
  SearchResult r;
  r.url = std::move(url);
  r.title = std::move(title);
  r.content = std::move(content);
  return r;
}

// Answers with fixed hits or a fixed failure, or hangs for an hour.
class FakeEngine final : public SearchEngine {
 public:
  // Configuration fields not named here keep their defaults, so these tests count on an engine
  // being enabled unless told otherwise.
  FakeEngine(std::string name, double weight, std::vector<SearchResult> hits)
      : config_{.name = std::move(name), .weight = weight}, hits_(std::move(hits)) {}
  FakeEngine(std::string name, SearchError error)
      : config_{.name = std::move(name)}, error_(std::move(error)) {}

  const EngineConfig& config() const override { return config_; }
  async::Awaitable<std::vector<SearchResult>> search(SearchQuery) override {
    // Far longer than any limit a test sets, so only a time-out can end the request in practice.
    if (hang_) co_await async::Clock::real()->sleep(std::chrono::hours(1));
    // Throws a copy, leaving error_ in place for another call.
    if (error_) throw *error_;
    co_return hits_;
  }
  bool hang_ = false;

 private:
  EngineConfig config_;
  std::vector<SearchResult> hits_;
  std::optional<SearchError> error_;
};

class SearchTest : public ::testing::Test {
 protected:
  SearchResults run(const Search& search, std::string text = "q") {
    // block_on rethrows what the coroutine throws, which lets the tests below catch SearchError
    // directly.
    return rt_.block_on(search.search(SearchQuery(std::move(text))));
  }
  async::Runtime rt_{{.worker_threads = 2}};
};

// Covers scoring, merging and tie order in one search: the page "two" is found by both engines
// under differently written URLs.
TEST_F(SearchTest, RanksByWeightAndPositionAndMergesTheSamePage) {
  Search search;
  search.add_engine(std::make_shared<FakeEngine>(
      "a", 1.0, std::vector{hit("https://x.test/one"), hit("https://x.test/two", "two", "short")}));
  search.add_engine(std::make_shared<FakeEngine>(
      "b", 2.0,
      std::vector{hit("http://WWW.x.test/two/#frag", "", "a longer content"), hit("https://y.test/")}));
  const auto r = run(search);
  ASSERT_EQ(r.results.size(), 3u);
  // The URL is the one seen first, from engine a, although b contributes more to the score.
  EXPECT_EQ(r.results[0].url, "https://x.test/two");  // 1/2 + 2/1
  EXPECT_DOUBLE_EQ(r.results[0].score, 2.5);
  EXPECT_EQ(r.results[0].engines, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(r.results[0].title, "two");
  EXPECT_EQ(r.results[0].content, "a longer content");
  EXPECT_EQ(r.results[1].url, "https://x.test/one");  // 1/1, first seen before y (2/2)
  EXPECT_EQ(r.results[2].url, "https://y.test/");
  EXPECT_TRUE(r.engine_errors.empty());
}

// One engine succeeds and two fail in different ways, so the same search exercises both the error
// list and the counters.
TEST_F(SearchTest, FailuresBecomeEngineErrorsAndMetrics) {
  auto metrics = Metrics::create();
  Search search;
  search.with_metrics(metrics);
  search.add_engine(std::make_shared<FakeEngine>("ok", 1.0, std::vector{hit("https://x.test/")}));
  search.add_engine(std::make_shared<FakeEngine>(
      "limited", SearchError(SearchErrorKind::RateLimited, "HTTP 429 Too Many Requests")));
  search.add_engine(
      std::make_shared<FakeEngine>("broken", SearchError(SearchErrorKind::Parse, "no results")));
  const auto r = run(search);
  ASSERT_EQ(r.results.size(), 1u);
  ASSERT_EQ(r.engine_errors.size(), 2u);
  // The order is fixed, because outcomes are joined in the order the engines were added.
  EXPECT_EQ(r.engine_errors[0].engine, "limited");
  EXPECT_EQ(r.engine_errors[0].message, "HTTP 429 Too Many Requests");
  EXPECT_EQ(r.engine_errors[1].engine, "broken");
  const auto s = rt_.block_on(metrics->snapshot());
  EXPECT_EQ(s.successes, 1u);
  EXPECT_EQ(s.failures, 2u);
  // RateLimited is transient by its kind and Parse is not, which splits the two failures one and
  // one.
  EXPECT_EQ(s.transient_failures, 1u);
  EXPECT_EQ(s.permanent_failures, 1u);
  EXPECT_EQ(s.error_counts, (std::map<std::string, std::uint64_t>{{"parse", 1}, {"rate_limited", 1}}));
}

// A hanging engine must end as an engine error and not hold up or fail the whole search.
TEST_F(SearchTest, TimeLimitEndsAHangingEngine) {
  auto slow = std::make_shared<FakeEngine>("slow", 1.0, std::vector<SearchResult>{});
  slow->hang_ = true;
  Search search;
  // A limit of 0 wins over the engine's own time-out in std::min, so the test finishes without a
  // real wait.
  search.set_time_limit(0);
  search.add_engine(slow);
  const auto r = run(search);
  ASSERT_EQ(r.engine_errors.size(), 1u);
  EXPECT_EQ(r.engine_errors[0].message, "timed out after 0 seconds");
}

// These two cases throw from search itself, unlike an engine's failure, which is returned in
// engine_errors.
TEST_F(SearchTest, RefusesNoEngineAndBlankQuery) {
  Search empty;
  EXPECT_THROW(run(empty), SearchError);
  Search one;
  one.add_engine(std::make_shared<FakeEngine>("a", 1.0, std::vector{hit("https://x.test/")}));
  try {
    // Spaces and tabs count as blank because the text is trimmed before the check.
    run(one, " \t ");
    FAIL();
  } catch (const SearchError& e) {
    EXPECT_EQ(e.kind(), SearchErrorKind::EmptyQuery);
  }
}

// With the samples 1 to 100, the nearest rank of the p-th percentile is the p-th value, so 95
// gives 95 with no interpolation.
TEST(MetricsTest, PercentilesByNearestRank) {
  Metrics m;
  for (int i = 1; i <= 100; ++i) m.record_success(std::chrono::milliseconds(i));
  const auto s = m.snapshot_now();
  EXPECT_EQ(s.latency_p50_ms, 50u);
  EXPECT_EQ(s.latency_p95_ms, 95u);
  EXPECT_EQ(s.latency_p99_ms, 99u);
  // Without samples the percentiles are 0.
  EXPECT_EQ(Metrics().snapshot_now().latency_p99_ms, 0u);
}

// Accepted proxies are reported back exactly as given, including one without a scheme. Other
// schemes, and a scheme without a host, are refused when the fetcher is built, before any request.
TEST(HttpFetcherTest, ProxySchemes) {
  for (const char* ok : {"http://127.0.0.1:8080", "https://p.test:443", "socks5://127.0.0.1:1080",
                         "socks5h://u:p@h.test:1", "proxy.test:3128"}) {
    EXPECT_EQ(HttpFetcher::with_proxy(ok).proxy(), ok);
  }
  for (const char* bad : {"ftp://h.test:21", "socks4://h.test:1", "file:///etc/passwd", "http://", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(HttpFetcher::with_proxy(bad), SearchError);
  }
}

// 503 and 404 share the kind HttpStatus and differ only in transient(), so the kind alone does not
// tell whether to retry.
TEST(HttpFetcherTest, StatusesBecomeTypedFailuresAndProxyIsUsed) {
  testing::HttpServer server;
  testing::LocalProxy proxy;
  async::Runtime rt{{.worker_threads = 2}};
  server.route("GET", "/ok", testing::Response::text(200, "page"));
  struct Case {
    int status;
    SearchErrorKind kind;
    bool transient;
  };
  for (const Case& c :
       {Case{429, SearchErrorKind::RateLimited, true}, Case{503, SearchErrorKind::HttpStatus, true},
        Case{404, SearchErrorKind::HttpStatus, false}}) {
    // The same path is routed again on each pass, so the test relies on the newest route taking
    // effect.
    server.route("GET", "/s", testing::Response::text(c.status, "no"));
    try {
      HttpFetcher fetcher;
      rt.block_on(fetcher.fetch(server.url("/s"), std::chrono::seconds(5)));
      // Records the failure without leaving the test, so the remaining statuses are still checked.
      ADD_FAILURE() << c.status;
    } catch (const SearchError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.status;
      EXPECT_EQ(e.transient(), c.transient) << c.status;
    }
  }
  auto via = HttpFetcher::with_proxy(proxy.url());
  EXPECT_EQ(rt.block_on(via.fetch(server.url("/ok"), std::chrono::seconds(5))), "page");
  // The page would arrive without the proxy too; the Via header on the server's last request is
  // what shows the detour.
  EXPECT_NE(server.requests().back().header("Via"), std::nullopt);
}

TEST(RankTest, SameUrlKeys) {
  // Both sides reduce to "example.org/a?b=1".
  EXPECT_EQ(dedup_key("https://WWW.Example.org/a/?b=1#c"), dedup_key("http://example.org/a?b=1"));
  // Letter case matters in the path, unlike in the host.
  EXPECT_NE(dedup_key("https://example.org/a"), dedup_key("https://example.org/A"));
}

}  // namespace
}  // namespace nyx::search
