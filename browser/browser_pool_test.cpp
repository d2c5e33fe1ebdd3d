/*
 * Tests the browser's command line, its discovery on the machine and the life of the browser
 * process from the first render to its end. Launch failures run against shell scripts, so they
 * need no Chromium; the fixture tests drive a real one and are skipped where none is found. The
 * pool tests follow one path: create a pool, render, read the process id, shut down or drop the
 * pool, then check that the process is gone. The id has to be read while the browser runs, as it
 * is the handle for the last check.
 */
#include "browser/browser_pool.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "browser/browser_status.hpp"
#include "testing/eventually.hpp"
#include "testing/free_port.hpp"
#include "testing/http_server.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::browser {
namespace {

// Matches a whole argument, so a flag with a value has to be given with that value, as in
// "--user-data-dir=/tmp/p".
bool has(const std::vector<std::string>& argv, const std::string& flag) {
  return std::find(argv.begin(), argv.end(), flag) != argv.end();
}

// Reaped (a zombie still answers signal 0), within a generous bound.
bool process_gone(int pid) {
  // Signal 0 delivers nothing and just tests that the process exists. ESRCH is required because
  // kill() can also fail with EPERM while the process is still there.
  return testing::eventually([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; },
                             std::chrono::seconds(10));
}

TEST(BrowserCommandTest, StaysOffTheNetworkAndDropsTheSandboxOnlyAsRoot) {
  BrowserPoolConfig config;
  config.proxy_url = "http://127.0.0.1:3128";
  config.launch_args = {"--lang=en"};
  const auto as_user = browser_command("/usr/bin/chromium", config, "/tmp/p", false);
  for (const char* flag :
       {"--headless", "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--no-first-run", "--user-data-dir=/tmp/p", "--proxy-server=http://127.0.0.1:3128", "--lang=en"})
    EXPECT_TRUE(has(as_user, flag)) << flag;
  EXPECT_FALSE(has(as_user, "--no-sandbox"));
  // The last argument is as_root; the same config gives the sandbox flag or not depending on it
  // alone.
  EXPECT_TRUE(has(browser_command("/usr/bin/chromium", config, "/tmp/p", true), "--no-sandbox"));
  config.headless = false;
  EXPECT_FALSE(has(browser_command("/usr/bin/chromium", config, "/tmp/p", false), "--headless"));
}

TEST(BrowserStatusTest, FindsTheConfiguredOrSystemChrome) {
  const auto status = browser_status(false);
  if (!status.available) GTEST_SKIP() << "no Chromium binary on this machine";
  // An ASSERT, as the next line dereferences the optional.
  ASSERT_TRUE(status.executable);
  EXPECT_TRUE(std::filesystem::exists(*status.executable));
}

// A stand-in browser: a shell script, so the launch paths need no Chromium.
TEST(BrowserLaunchTest, FailedStartsAreReportedAndEndTheProcess) {
  struct Case {
    const char* name;
    std::string script;
    // Serves two checks: the expected BrowserError::transient(), and whether a process id is still
    // held after the failed render.
    bool transient;
    const char* message;
  };
  // A port taken from the system rather than a fixed one. The second script announces it as the
  // DevTools address without listening there, so the launch succeeds and opening a page fails. Its
  // "exec" lets sleep take over the shell's process id, so the id the pool holds is that of the
  // process left running.
  const auto port = testing::free_port();
  const std::vector<Case> cases = {
      {"exits before it is ready", "echo 'no display' >&2; exit 3", false,
       "ended before it was ready: no display"},
      // A line longer than the read buffer is dropped, not taken for the end.
      {"announces after a long line, then refuses pages",
       fmt::format("head -c 100000 /dev/zero | tr '\\0' x >&2; echo >&2\n"
                   "echo 'DevTools listening on ws://127.0.0.1:{}/devtools/browser/x' >&2\nexec sleep 60",
                   port),
       true, "cannot open a page"},
  };
  async::Runtime rt{{.worker_threads = 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto exe = dir.write("browser", "#!/bin/sh\n" + c.script + "\n");
    // The pool has to execute the script, so the file needs its execute bit.
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    BrowserPoolConfig config;
    config.provider.executable = exe.string();
    config.launch_timeout = std::chrono::seconds(30);
    auto pool = BrowserPool::create(config);
    try {
      // The URL is not reached in either case: the first script exits during launch, the second
      // fails when a page is asked for.
      rt.block_on(pool->render("http://127.0.0.1:9/", {}, std::chrono::seconds(5)));
      ADD_FAILURE() << "rendered";
    } catch (const BrowserError& e) {
      EXPECT_EQ(e.transient(), c.transient);
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    const auto pid = pool->browser_pid();
    // The script that exits leaves no id behind, while the one that sleeps is still running and is
    // ended by the shutdown below.
    EXPECT_EQ(pid.has_value(), c.transient);
    rt.block_on(pool->shutdown());
    if (pid) EXPECT_TRUE(process_gone(*pid));
    // Holds for both cases: the profile is removed even when the browser did not come up.
    EXPECT_FALSE(std::filesystem::exists(pool->profile_dir()));
  }
}

class BrowserPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!browser_status(false).available) GTEST_SKIP() << "no Chromium binary on this machine";
  }
  // Members are destroyed in reverse order, so the runtime goes before the server. The pools are
  // locals of the test bodies and go before both.
  testing::HttpServer server_;
  async::Runtime rt_{{.worker_threads = 2}};
};

TEST_F(BrowserPoolTest, RendersScriptFilledPagesInOneBrowserAndEndsIt) {
  // The element matching p.hit is added by a timer 300 ms after the script runs, well within the
  // 5000 ms limit of the wait condition.
  server_.route("GET", "/late",
                testing::Response::text(200, R"(<html><body><div id="r"></div><script>
setTimeout(() => { document.getElementById('r').innerHTML = '<p class="hit">filled later</p>'; }, 300);
</script></body></html>)",
                                        "text/html"));
  auto pool = BrowserPool::create({.max_tabs = 1});
  EXPECT_FALSE(pool->browser_pid());  // nothing starts before the first render
  EXPECT_FALSE(std::filesystem::exists(pool->profile_dir()));
  const WaitCondition wait{"p.hit", std::chrono::milliseconds(5000)};
  // The pool, URL and condition are coroutine parameters, which are kept in the coroutine's frame;
  // captures would stay in the closure object instead.
  auto both = rt_.block_on([](std::shared_ptr<BrowserPool> p, std::string url,
                              WaitCondition w) -> async::Awaitable<std::pair<std::string, std::string>> {
    // Both renders are spawned before either is joined, so with max_tabs = 1 they compete for a
    // single tab and both still have to finish.
    auto a = async::spawn(p->render(url, w, std::chrono::seconds(30)));
    auto b = async::spawn(p->render(url, w, std::chrono::seconds(30)));
    auto first = co_await a.join();
    co_return std::pair{first, co_await b.join()};
  }(pool, server_.url("/late"), wait));
  EXPECT_NE(both.first.find("filled later"), std::string::npos);
  EXPECT_NE(both.second.find("filled later"), std::string::npos);
  const auto pid = pool->browser_pid();
  ASSERT_TRUE(pid);
  EXPECT_TRUE(std::filesystem::exists(pool->profile_dir()));
  rt_.block_on(pool->shutdown());
  EXPECT_TRUE(process_gone(*pid));
  EXPECT_FALSE(std::filesystem::exists(pool->profile_dir()));
  // A pool that was shut down refuses the render with an error instead of starting another
  // browser.
  EXPECT_THROW(rt_.block_on(pool->render(server_.url("/late"), {}, std::chrono::seconds(5))), BrowserError);
}

TEST_F(BrowserPoolTest, DroppedPoolEndsItsBrowser) {
  server_.route("GET", "/p", testing::Response::text(200, "<p>x</p>", "text/html"));
  auto pool = BrowserPool::create({});
  rt_.block_on(pool->render(server_.url("/p"), {}, std::chrono::seconds(30)));
  const auto pid = pool->browser_pid();
  ASSERT_TRUE(pid);
  // Drops the test's reference without a shutdown, so ending the process is left to the pool's
  // destruction. The id was copied beforehand, as the pool can't be asked afterwards.
  pool.reset();
  EXPECT_TRUE(process_gone(*pid));
}

TEST_F(BrowserPoolTest, UnreachablePageIsATransientFailure) {
  auto pool = BrowserPool::create({});
  try {
    // Relies on nothing listening on local port 9, so the connection is refused.
    rt_.block_on(pool->render("http://127.0.0.1:9/", {}, std::chrono::seconds(30)));
    ADD_FAILURE();
  } catch (const BrowserError& e) {
    EXPECT_TRUE(e.transient()) << e.what();
  }
  const auto pid = pool->browser_pid();
  rt_.block_on(pool->shutdown());
  // The test does not demand that a browser is still running after the failure; if one is,
  // shutdown has to end it.
  if (pid) EXPECT_TRUE(process_gone(*pid));
}

}  // namespace
}  // namespace nyx::browser
