/*
 * Checks the proxy lookup without depending on the machine's own proxy settings: variables are set
 * per block, the command runner is driven with ordinary commands, and the parser gets literal
 * text. The runner tests start real processes, so sleep and echo must be available.
 */
#include "web/web_proxy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::web {
namespace {

TEST(WebProxyTest, EnvironmentVariablesInOrder) {
  {
    // Every block lists all four variables, so a value from the surrounding environment can't
    // change the result. Here a whitespace-only first entry must be passed over in favour of the
    // last one.
    testing::ScopedEnv env{{"HTTPS_PROXY", " \t "},
                           {"https_proxy", nullptr},
                           {"HTTP_PROXY", nullptr},
                           {"http_proxy", "  http://p.example:3128 "}};
    EXPECT_EQ(explicit_web_proxy_from_env(), "http://p.example:3128");
  }
  {
    // The lowercase HTTPS name beats the uppercase HTTP one.
    testing::ScopedEnv env{
        {"HTTPS_PROXY", nullptr}, {"https_proxy", "a:1"}, {"HTTP_PROXY", "b:2"}, {"http_proxy", nullptr}};
    EXPECT_EQ(explicit_web_proxy_from_env(), "a:1");
  }
  {
    testing::ScopedEnv env{
        {"HTTPS_PROXY", nullptr}, {"https_proxy", nullptr}, {"HTTP_PROXY", nullptr}, {"http_proxy", nullptr}};
    EXPECT_EQ(explicit_web_proxy_from_env(), std::nullopt);
  }
}

TEST(WebProxyTest, SlowCommandIsKilledAtItsLimit) {
  async::Runtime rt({.worker_threads = 2});
  async::ProcessOptions slow;
  slow.argv = {"sleep", "5"};
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(rt.block_on(command_output_with_timeout(slow, std::chrono::milliseconds(750))), std::nullopt);
  // The bound lies between the 750 ms limit and the 5 s sleep: it leaves slack for a busy machine,
  // yet fails if the sleep is waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  async::ProcessOptions quick;
  quick.argv = {"echo", "HTTPEnable : 1"};
  auto out = rt.block_on(command_output_with_timeout(quick, std::chrono::milliseconds(5000)));
  ASSERT_TRUE(out);
  // The trailing newline shows that output arrives untrimmed.
  EXPECT_EQ(out->stdout_data, "HTTPEnable : 1\n");

  async::ProcessOptions missing;
  missing.argv = {"/nonexistent/scutil", "--proxy"};
  // A program that can't be started must give nullopt, not an exception out of block_on.
  EXPECT_EQ(rt.block_on(command_output_with_timeout(missing, std::chrono::milliseconds(750))), std::nullopt);
#if !defined(__APPLE__)
  EXPECT_EQ(rt.block_on(system_web_proxy()), std::nullopt);
#endif
}

TEST(WebProxyTest, MacosProxySettings) {
  // The first case has indented keys, a brace line without a colon and a carriage return after the
  // port. The third has HTTPS on but no HTTPSPort, and expects nothing although its HTTP entries
  // are complete. Port 70000 exceeds 65535, "80a" isn't a number, and "yes" doesn't count as
  // enabled.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<dictionary> {\n  HTTPSEnable : 1\n  HTTPSProxy : 192.0.2.10\n  HTTPSPort : 3128\r\n}",
       "http://192.0.2.10:3128"},
      {"HTTPSEnable : 0\nHTTPEnable : 1\nHTTPProxy : p.example\nHTTPPort : +8080\n", "http://p.example:8080"},
      {"HTTPSEnable : 1\nHTTPSProxy : s\nHTTPEnable : 1\nHTTPProxy : p\nHTTPPort : 80\n", std::nullopt},
      {"HTTPEnable : 1\nHTTPProxy : p\nHTTPPort : 70000\n", std::nullopt},
      {"HTTPEnable : 1\nHTTPProxy : p\nHTTPPort : 80a\n", std::nullopt},
      {"HTTPEnable : yes\nHTTPProxy : p\nHTTPPort : 80\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_macos_proxy(text), expected);
  }
}

}  // namespace
}  // namespace nyx::web
