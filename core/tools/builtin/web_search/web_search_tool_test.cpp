#include "core/tools/builtin/web_search/web_search_tool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "base/log.hpp"
#include "browser/browser_status.hpp"
#include "core/tools/builtin/web_search/browser_pool_cleanup.hpp"
#include "core/tools/builtin/web_search/engine_setup.hpp"
#include "testing/eventually.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/source_root.hpp"

namespace nyx::tools::builtin {
namespace {

using testing::Response;

std::string search_fixture(const std::string& name) {
  std::ifstream in(testing::source_root() / "search" / "fixtures" / name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Browsers this process started and that still run (zombies excluded).
std::vector<int> our_running_browsers() {
  std::vector<int> pids;
  const std::string mark =
      "--user-data-dir=" +
      (std::filesystem::temp_directory_path() / ("nyx-browser-" + std::to_string(::getpid()) + "-")).string();
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (line.find(mark) == std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = s.rfind(')');
    if (close != std::string::npos && close + 2 < s.size() && s[close + 2] == 'Z') continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

// Engines ddg, wiki and google answer from the test server.
class WebSearchToolTest : public ::testing::Test {
 protected:
  WebSearchToolTest()
      : env_([this] {
          auto vars = testing::no_proxy_variables();
          base_ = server_.url();
          for (const char* v : {"NYX_SEARCH_URL_DUCKDUCKGO", "NYX_SEARCH_URL_WIKIPEDIA",
                                "NYX_SEARCH_URL_GOOGLE", "NYX_SEARCH_URL_BING"})
            vars.emplace_back(v, base_.c_str());
          return vars;
        }()) {}

  void serve_fixtures() {
    server_.route("GET", "/html/", Response::text(200, search_fixture("duckduckgo.html"), "text/html"));
    server_.route("GET", "/w/api.php", Response::json(200, search_fixture("wikipedia.json")));
  }

  ToolOutput call(json::Value args, std::optional<config::SearchConfig> config = {}) {
    ToolContext context;
    if (config) context = std::move(context).with_search_config(std::move(*config));
    return rt_.block_on(WebSearchTool().execute(std::move(args), std::move(context)));
  }

  testing::HttpServer server_;
  std::string base_;
  testing::ScopedEnv env_;
  async::Runtime rt_{{.worker_threads = 2}};
};

TEST_F(WebSearchToolTest, ArgumentFailuresCarryNoMetadata) {
  struct Case {
    json::Value args;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"query", "x"}, {"engine", "ddg"}},
       "web_search: unknown parameter 'engine' - did you mean 'engines'? Use 'engines' (plural) as the field "
       "name, "
       "not 'engine' (singular)"},
      {{{"engines", "ddg"}}, "query parameter is required"},
      {{{"query", 5}}, "query parameter is required"},
      {{{"query", "  \n"}}, "query must not be empty"},
      {{{"query", " http://[::1 "}}, "query must not be empty after URL sanitization"},
  };
  for (const auto& c : cases) {
    const auto out = call(c.args);
    EXPECT_FALSE(out.success) << c.args;
    EXPECT_EQ(out.content, c.text) << c.args;
    EXPECT_FALSE(out.metadata) << c.args;
    EXPECT_FALSE(out.error_kind) << c.args;
  }
}

TEST_F(WebSearchToolTest, NoUsableEngineIsAnInvalidArgument) {
  struct Case {
    json::Value engines;
    std::string text;
    json::Value selected;
  };
  for (const auto& c : {Case{{"foo"}, "No valid engines found in: [\"foo\"]", {"foo"}},
                        Case{"", "No valid engines found in: []", json::Value::array()},
                        Case{json::Value::array(), "No valid engines found in: []", json::Value::array()}}) {
    const auto out = call({{"query", "x"}, {"engines", c.engines}});
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.content, c.text);
    EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::InvalidArgument{c.text}));
    EXPECT_EQ(out.metadata, (json::Value{{"status", "failed"},
                                         {"engine_selection_source", "request"},
                                         {"selected_engines", c.selected}}));
  }
}

TEST_F(WebSearchToolTest, FixtureEnginesRenderTextAndJson) {
  serve_fixtures();
  const auto text =
      call({{"query", "async https://u:p@q.test/x?k=1"}, {"engines", "ddg, wiki"}, {"limit", 3}});
  ASSERT_TRUE(text.success) << text.content;
  const auto header = std::string("Search results for \"async https://q.test/x\" (3 results, ");
  ASSERT_EQ(text.content.substr(0, header.size()), header);
  const auto body = text.content.substr(text.content.find("ms):\n\n") + 6);
  EXPECT_EQ(
      body,
      "1. Async Rust book\n   URL: https://example.org/async\n   Published: 2024-03-01T00:00:00.0000000\n"
      "   Learn & write async code.\n   (via duckduckgo)\n\n"
      "2. Async programming\n   URL: " +
          base_ +
          "/wiki/Async_programming\n   Published: 2024-02-01T12:00:00Z\n"
          "   An async model\n   (via wikipedia)\n\n"
          "3. Direct link\n   URL: https://example.com/direct\n   Second hit.\n   (via duckduckgo)\n\n");
  ASSERT_TRUE(text.metadata);
  const auto& m = *text.metadata;
  EXPECT_EQ(m["status"], "complete");
  EXPECT_EQ(m["engine_selection_source"], "request");
  EXPECT_EQ(m["selected_engines"], (json::Value{"ddg", "wiki"}));
  EXPECT_EQ(m["engine_fallback"], nullptr);
  EXPECT_EQ(m["engine_errors"], json::Value::array());
  EXPECT_EQ(m["source_anchors"], (json::Value{"https://example.org/async", base_ + "/wiki/Async_programming",
                                              "https://example.com/direct"}));
  EXPECT_EQ(m["search_metrics"]["successes"], 2);
  EXPECT_EQ(m.size(), 7u);

  const auto as_json = call({{"query", "async"}, {"limit", 1}, {"format", "json"}});
  ASSERT_TRUE(as_json.success) << as_json.content;
  EXPECT_EQ(as_json.content,
            "[\n  {\n    \"content\": \"Learn & write async code.\",\n    \"engines\": [\n      "
            "\"duckduckgo\"\n    ],\n"
            "    \"published_date\": \"2024-03-01T00:00:00.0000000\",\n    \"score\": 1.0,\n"
            "    \"title\": \"Async Rust book\",\n    \"url\": \"https://example.org/async\"\n  }\n]");
  EXPECT_EQ((*as_json.metadata)["engine_selection_source"], "builtin_default");
}

TEST_F(WebSearchToolTest, OneFailingEngineMakesThePartialStatus) {
  serve_fixtures();
  server_.route("GET", "/w/api.php", Response::text(500, "down"));
  const auto out = call({{"query", "x"}});
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_EQ((*out.metadata)["status"], "partial");
  EXPECT_TRUE(out.content.ends_with("\nEngine errors:\n  - wikipedia: HTTP 500\n")) << out.content;
  EXPECT_EQ((*out.metadata)["engine_errors"],
            json::Value::parse(R"([{"engine":"wikipedia","message":"HTTP 500"}])"));
  EXPECT_EQ((*out.metadata)["search_metrics"]["failures"], 1);
}

TEST_F(WebSearchToolTest, EveryEngineRateLimitedFailsAsRateLimited) {
  server_.route("GET", "/html/", Response::text(429, "slow down"));
  server_.route("GET", "/w/api.php", Response::text(429, "slow down"));
  const auto out = call({{"query", "x"}, {"engines", {"ddg", "wiki"}}});
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::RateLimited{std::nullopt}));
  EXPECT_EQ((*out.metadata)["status"], "failed");
  EXPECT_TRUE(out.content.starts_with("No results found for query: \"x\"\nEngine errors:\n")) << out.content;
  EXPECT_FALSE(out.metadata->contains("source_anchors"));
}

TEST_F(WebSearchToolTest, ZeroTimeoutFailsEveryEngineAndConfigSelectsEngines) {
  serve_fixtures();
  config::SearchConfig config;
  config.engine["wiki"].enabled = true;
  config.engine["ddg"].enabled = false;
  const auto out = call({{"query", "x"}, {"timeout", 0}}, config);
  EXPECT_FALSE(out.success);
  EXPECT_EQ((*out.metadata)["engine_selection_source"], "config");
  EXPECT_EQ((*out.metadata)["selected_engines"], json::Value{"wiki"});
  EXPECT_EQ((*out.metadata)["engine_errors"][0]["message"], "timed out after 0 seconds");
}

TEST_F(WebSearchToolTest, BrowserEngineRendersAScriptFilledPageAndLeavesNoBrowser) {
  if (!browser::browser_status(false).available) GTEST_SKIP() << "no Chromium binary on this machine";
  server_.route("GET", "/search",
                Response::text(200, R"(<html><body><div id="rso"></div><script>
setTimeout(() => { document.getElementById('rso').innerHTML =
  '<div class="g"><a href="https://rendered.example/a"><h3>Rendered</h3></a><div class="VwiC3b">Late</div></div>'; }, 400);
</script></body></html>)",
                               "text/html"));
  const auto out = call({{"query", "x"}, {"engines", {" google "}}, {"timeout", 30}});
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_NE(out.content.find("1. Rendered\n   URL: https://rendered.example/a\n   Late\n   (via google)"),
            std::string::npos)
      << out.content;
  EXPECT_TRUE(testing::eventually([] { return our_running_browsers().empty(); }, std::chrono::seconds(10)));
}

// Takes `delay` before it has shut down, then reports it.
class SlowShutdown final : public browser::Shutdownable {
 public:
  SlowShutdown(std::chrono::milliseconds delay, std::shared_ptr<browser::Shutdownable> inner = {})
      : delay_(delay), inner_(std::move(inner)) {}
  async::Awaitable<void> shutdown() override {
    ++started;
    co_await async::Clock::real()->sleep(delay_);
    if (inner_) co_await inner_->shutdown();
    done = true;
  }
  std::atomic<int> started{0};
  std::atomic<bool> done{false};

 private:
  std::chrono::milliseconds delay_;
  std::shared_ptr<browser::Shutdownable> inner_;
};

TEST(BrowserPoolCleanupTest, LateShutdownLeavesAfterTheGraceAndFinishesInTheBackground) {
  if (!browser::browser_status(false).available) GTEST_SKIP() << "no Chromium binary on this machine";
  testing::HttpServer server;
  server.route("GET", "/p", Response::text(200, "<p>x</p>", "text/html"));
  async::Runtime rt{{.worker_threads = 2}};
  auto pool = browser::BrowserPool::create({});
  rt.block_on(pool->render(server.url("/p"), {}, std::chrono::seconds(30)));
  const auto pid = pool->browser_pid();
  ASSERT_TRUE(pid);
  auto slow = std::make_shared<SlowShutdown>(std::chrono::seconds(3), pool);
  pool.reset();
  const auto start = std::chrono::steady_clock::now();
  const bool held = rt.block_on([](std::shared_ptr<SlowShutdown> s) -> async::Awaitable<bool> {
    web_search::BrowserPoolCleanup guard(s);
    co_await guard.shutdown();
    co_return guard.holding();  // dropped here, on the runtime: the background takes over
  }(slow));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(held);
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(2900));
  EXPECT_FALSE(slow->done);
  EXPECT_TRUE(testing::eventually([&] { return slow->done.load(); }, std::chrono::seconds(20)));
  EXPECT_EQ(slow->started, 2);  // the abandoned attempt and the background one
  EXPECT_TRUE(
      testing::eventually([&] { return ::kill(*pid, 0) != 0 && errno == ESRCH; }, std::chrono::seconds(10)));
}

TEST(BrowserPoolCleanupTest, TimelyShutdownEmptiesTheGuard) {
  async::Runtime rt{{.worker_threads = 1}};
  auto quick = std::make_shared<SlowShutdown>(std::chrono::milliseconds(0));
  EXPECT_FALSE(rt.block_on([](std::shared_ptr<SlowShutdown> s) -> async::Awaitable<bool> {
    web_search::BrowserPoolCleanup guard(s);
    co_await guard.shutdown();
    co_return guard.holding();
  }(quick)));
  EXPECT_EQ(quick->started, 1);
  {
    // Outside a runtime the pool is only let go.
    web_search::BrowserPoolCleanup guard(quick);
  }
  EXPECT_EQ(quick->started, 1);
}

TEST(EngineSetupTest, NamesFallBackAndHeadlessSettings) {
  struct Case {
    std::vector<std::string> names;
    bool fallback;
    std::vector<std::string> registered;
  };
  for (const auto& c :
       {Case{{"google", "baidu"}, true, {"duckduckgo", "wikipedia"}}, Case{{"google", "foo"}, false, {}},
        Case{{"ddg", " ddg ", "so360", "360", "bing_cn"},
             false,
             {"duckduckgo", "duckduckgo", "360", "360", "bing_cn"}}}) {
    search::Search s;
    EXPECT_EQ(web_search::register_search_engines(s, c.names, nullptr, std::nullopt, nullptr, false),
              c.fallback);
    std::vector<std::string> names;
    for (const auto& e : s.engines()) names.push_back(e->config().name);
    EXPECT_EQ(names, c.registered);
  }
  config::SearchConfig config;
  config.engine["ddg"].enabled = false;
  search::Search s;
  EXPECT_TRUE(web_search::register_search_engines(s, {"ddg"}, &config, std::nullopt, nullptr, false) ==
              false);
  EXPECT_EQ(s.engine_count(), 0u);
  EXPECT_TRUE(web_search::register_search_engines(s, {"g"}, &config, std::nullopt, nullptr, false));
  EXPECT_EQ(s.engine_count(), 2u);  // the fall-back adds ddg all the same

  EXPECT_TRUE(web_search::requires_headless_browser({"ddg", " google "}));
  EXPECT_FALSE(web_search::requires_headless_browser({"ddg", "googl"}));
  config::HeadlessConfig lightpanda;
  lightpanda.backend = config::BrowserBackend::Lightpanda;
  lightpanda.max_tabs = 7;
  const auto pool = web_search::browser_pool_config(lightpanda);
  EXPECT_EQ(pool.provider,
            (browser::BrowserProvider{browser::BrowserProvider::Kind::Lightpanda, std::nullopt}));
  EXPECT_EQ(pool.max_tabs, 7u);
  EXPECT_TRUE(pool.headless);
  config.headless = lightpanda;
  EXPECT_EQ(web_search::resolve_headless_config(&config), lightpanda);
  if (browser::browser_status(false).available) {
    const auto found = web_search::resolve_headless_config(nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->backend, config::BrowserBackend::Chrome);
    EXPECT_EQ(found->max_tabs, 4u);
    EXPECT_TRUE(found->browser_path);
  }
}

TEST(EngineSetupTest, InvalidProxyFallsBackToADirectFetcherWithAWarning) {
  auto logs = std::make_shared<log::CaptureSink>();
  log::ScopedSink scoped(logs);
  search::Search s;
  EXPECT_TRUE(web_search::add_http_engine(s, "ddg", std::string("ftp://u:secret@h.test:21")));
  EXPECT_TRUE(web_search::add_http_engine(s, "wiki", std::string("http://127.0.0.1:3128")));
  EXPECT_EQ(s.engine_count(), 2u);
  std::vector<std::string> warnings;
  for (const auto& e : logs->events()) {
    if (e.level == log::Level::Warn) warnings.push_back(e.message);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"Invalid search proxy; engines connect directly"});
}

}  // namespace
}  // namespace nyx::tools::builtin
