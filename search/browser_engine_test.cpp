/*
 * Tests BrowserFetcher at two levels. The fixture test runs the whole path, from HtmlEngine
 * through the fetcher and a real browser to GoogleParser, against a local server. The plain test
 * replaces the browser with FlakyRenderer, so the retry rule is checked even on a machine without
 * Chromium.
 */
#include <gtest/gtest.h>

#include <memory>

#include "async/runtime.hpp"
#include "browser/browser_pool.hpp"
#include "browser/browser_status.hpp"
#include "search/browser_fetcher.hpp"
#include "search/engines/google_parser.hpp"
#include "search/html_engine.hpp"
#include "search/search_error.hpp"
#include "testing/http_server.hpp"

namespace nyx::search {
namespace {

// Results that only a rendering browser sees: the script adds them late.
constexpr const char* kScriptFilledPage = R"(<html><body><div id="rso"></div><script>
setTimeout(() => {
  document.getElementById('rso').innerHTML =
    '<div class="g"><a href="https://rendered.example/a"><h3>Rendered</h3></a><div class="VwiC3b">Late snippet</div></div>';
}, 400);
</script></body></html>)";

class BrowserEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!browser::browser_status(false).available) GTEST_SKIP() << "no Chromium binary on this machine";
  }
  // Declared before the runtime, so the server is destroyed after it and outlives the runtime's
  // threads.
  testing::HttpServer server_;
  async::Runtime rt_{{.worker_threads = 2}};
};

TEST_F(BrowserEngineTest, GoogleEngineReadsAPageFilledByScript) {
  server_.route("GET", "/search", testing::Response::text(200, kScriptFilledPage, "text/html"));
  auto pool = browser::BrowserPool::create({});
  // The page is served with an empty "rso" and filled after 400 ms. Waiting for "div.g", for up to
  // 5000 ms, keeps the fetcher from returning the page before the hit exists.
  auto fetcher = std::make_shared<BrowserFetcher>(
      BrowserFetcher::with_wait(BrowserFetcher(pool), {"div.g", std::chrono::milliseconds(5000)}));
  auto parser = std::make_shared<GoogleParser>();
  auto config = parser->default_config();
  // Must be set before the engine is built from this configuration, or the request would go to the
  // public site.
  config.base_url = server_.url();
  HtmlEngine engine(config, parser, fetcher);
  const auto hits = rt_.block_on(engine.search(SearchQuery("x")));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].url, "https://rendered.example/a");
  EXPECT_EQ(hits[0].title, "Rendered");
  EXPECT_EQ(hits[0].content, "Late snippet");
  rt_.block_on(pool->shutdown());
  EXPECT_FALSE(pool->browser_pid());
}

// Fails a set number of times, transiently or not, then renders.
class FlakyRenderer final : public browser::PageRenderer {
 public:
  FlakyRenderer(int failures, bool transient) : failures_(failures), transient_(transient) {}
  async::Awaitable<std::string> render(std::string, std::optional<browser::WaitCondition>,
                                       std::chrono::milliseconds) override {
    ++calls;
    // The counter runs down with each call: with 3 failures, calls 1 to 3 throw and call 4
    // renders. `calls` counts the failed ones too.
    if (failures_-- > 0) throw browser::BrowserError("flaky", transient_);
    co_return "<html></html>";
  }
  int calls = 0;

 private:
  int failures_;
  bool transient_;
};

TEST(BrowserFetcherTest, RetriesOnlyTransientFailuresUpToThreeTimes) {
  async::Runtime rt{{.worker_threads = 1}};
  struct Case {
    int failures;
    bool transient;
    bool succeeds;
    int calls;
  };
  // Three retries make four calls at most. Three transient failures leave the fourth call to
  // succeed, four use up all the calls, and a lasting failure ends after the first.
  for (const auto& c : {Case{3, true, true, 4}, Case{4, true, false, 4}, Case{1, false, false, 1}}) {
    auto renderer = std::make_shared<FlakyRenderer>(c.failures, c.transient);
    BrowserFetcher fetcher(renderer, {.first_retry_delay = std::chrono::milliseconds(1)});
    bool ok = true;
    try {
      rt.block_on(fetcher.fetch("http://x.test/", std::chrono::seconds(1)));
    } catch (const SearchError& e) {
      ok = false;
      EXPECT_EQ(e.kind(), SearchErrorKind::Browser);
    }
    EXPECT_EQ(ok, c.succeeds) << c.failures;
    EXPECT_EQ(renderer->calls, c.calls) << c.failures;
  }
}

}  // namespace
}  // namespace nyx::search
