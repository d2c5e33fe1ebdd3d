#include "core/tools/builtin/web_search/search_rendering.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/writer.hpp"

namespace nyx::tools::builtin::web_search {
namespace {

search::SearchResult result(std::string url, std::string title = "T", std::string content = "C",
                            std::optional<std::string> date = {}) {
  search::SearchResult r;
  r.url = std::move(url);
  r.title = std::move(title);
  r.content = std::move(content);
  r.engines = {"wikipedia", "duckduckgo"};
  r.score = 1.5;
  r.published_date = std::move(date);
  return r;
}

TEST(SafeSearchResultUrlTest, DropsEngineResultPagesAndUnsafeLinks) {
  struct Case {
    const char* url;
    const char* safe;
  };
  for (const auto& c :
       {Case{"https://u:p@example.org/a?token=1#f", "https://example.org/a"},
        Case{"https://www.so.com/link?m=1", ""}, Case{"https://www.sogou.com/link?url=x", ""},
        Case{"https://duckduckgo.com/l/?uddg=x", ""}, Case{"https://search.brave.com/search?q=x", ""},
        Case{"https://www.google.com/search?q=x", ""}, Case{"https://google.com/searchx", ""},
        Case{"https://www.google.com/maps", "https://www.google.com/maps"},
        Case{"https://notgoogle.com/search", "https://notgoogle.com/search"},
        Case{"https://sub.duckduckgo.com/", "https://sub.duckduckgo.com/"}, Case{"ftp://example.org/", ""},
        Case{"not a url", ""}}) {
    EXPECT_EQ(safe_search_result_url(result(c.url)), c.safe) << c.url;
  }
}

TEST(RenderSearchOutputTest, TextFormKeepsOnlySafeResultsUpToTheLimit) {
  search::SearchResults results;
  results.results = {result("https://duckduckgo.com/l/?x", "skipped"),
                     result("https://a.test/one?k=v", "See https://u:p@x.test/p?q=1.",
                            "Body (https://y.test/z).", "  2024-03-01  "),
                     result("https://b.test/", "Two", "Second", "   "), result("https://c.test/", "Three")};
  results.engine_errors = {{"bing", "HTTP 500 from https://user:secret@proxy.test/?token=x"}};
  results.search_time_ms = 42;
  const auto r = render_search_output(results, "q \"x\"", 2, "text");
  EXPECT_EQ(r.content,
            "Search results for \"q \"x\"\" (2 results, 42ms):\n\n"
            "1. See https://x.test/p.\n   URL: https://a.test/one\n   Published: 2024-03-01\n"
            "   Body (https://y.test/z).\n   (via duckduckgo, wikipedia)\n\n"
            "2. Two\n   URL: https://b.test/\n   Second\n   (via duckduckgo, wikipedia)\n\n"
            "\nEngine errors:\n  - bing: HTTP 500 from https://proxy.test/\n");
  EXPECT_EQ(r.kept, 2u);
  EXPECT_EQ(r.source_anchors, (std::vector<std::string>{"https://a.test/one", "https://b.test/"}));
  EXPECT_EQ(r.engine_errors,
            json::Value::parse(R"([{"engine":"bing","message":"HTTP 500 from https://proxy.test/"}])"));
}

TEST(RenderSearchOutputTest, JsonFormIsAPrettyArrayWithoutTheErrorsText) {
  search::SearchResults results;
  results.results = {result("https://a.test/", "A", "c", "  d  ")};
  results.results[0].score = std::numeric_limits<double>::infinity();
  results.engine_errors = {{"bing", "down"}};
  const auto r = render_search_output(results, "q", 10, "json");
  EXPECT_EQ(r.content,
            "[\n  {\n    \"content\": \"c\",\n    \"engines\": [\n      \"duckduckgo\",\n      "
            "\"wikipedia\"\n    ],\n"
            "    \"published_date\": \"  d  \",\n    \"score\": null,\n    \"title\": \"A\",\n"
            "    \"url\": \"https://a.test/\"\n  }\n]");
  EXPECT_EQ(render_search_output(results, "q", 10, "JSON").content.substr(0, 19), "Search results for ");
}

TEST(RenderSearchOutputTest, NothingKeptGivesTheNoResultsText) {
  search::SearchResults results;
  results.results = {result("https://a.test/")};
  EXPECT_EQ(render_search_output(results, "q", 0, "json").content, "No results found for query: \"q\"");
  results.engine_errors = {{"ddg", std::string(600, 'x') + "\xE2\x82\xAC"}};
  const auto r = render_search_output(results, "q", 0, "text");
  EXPECT_EQ(r.content, "No results found for query: \"q\"\nEngine errors:\n  - ddg: " +
                           std::string(600, 'x') + "\xE2\x82\xAC\n");
  EXPECT_EQ(r.engine_errors[0]["message"], std::string(512, 'x'));
  results.engine_errors = {{"ddg", std::string(510, 'x') + "\xE2\x82\xAC"}};
  EXPECT_EQ(render_search_output(results, "q", 0, "text").engine_errors[0]["message"], std::string(510, 'x'));
}

TEST(SearchMetricsJsonTest, RatesAndCounts) {
  EXPECT_EQ(json::to_string(search_metrics_json({})),
            R"({"error_counts":{},"failures":0,"latency_p50_ms":0,"latency_p95_ms":0,"latency_p99_ms":0,)"
            R"("permanent_failures":0,"success_rate":100.0,"successes":0,"total_requests":0,)"
            R"("transient_failure_rate":0.0,"transient_failures":0})");
  search::MetricsSnapshot s;
  s.successes = 1;
  s.failures = 3;
  s.transient_failures = 1;
  s.permanent_failures = 2;
  s.error_counts = {{"timeout", 1}, {"parse", 2}};
  const auto v = search_metrics_json(s);
  EXPECT_EQ(v["success_rate"], 25.0);
  EXPECT_NEAR(v["transient_failure_rate"].get<double>(), 100.0 / 3.0, 1e-9);
  EXPECT_EQ(v["total_requests"], 4);
  EXPECT_EQ(json::to_string(v["error_counts"]), R"({"parse":2,"timeout":1})");
}

TEST(LooksRateLimitedTest, Phrases) {
  for (const char* yes :
       {"HTTP 429", "Too Many Requests", "rate limit hit", "status 429 from x", "TOO MANY REQUESTS"})
    EXPECT_TRUE(looks_rate_limited(yes)) << yes;
  for (const char* no : {"HTTP 500", "port 4290", "429", "limited"})
    EXPECT_FALSE(looks_rate_limited(no)) << no;
}

}  // namespace
}  // namespace nyx::tools::builtin::web_search
