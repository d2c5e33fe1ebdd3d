#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "base/time/clock.hpp"
#include "core/mcp/manager.hpp"
#include "testing/error_of.hpp"
#include "testing/eventually.hpp"
#include "testing/reporting_child.hpp"
#include "testing/source_root.hpp"

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;

McpServerConfig stdio_server(std::string name, std::vector<std::string> args) {
  McpServerConfig c;
  c.name = std::move(name);
  c.transport.value = McpTransportConfig::Stdio{"node", std::move(args)};
  return c;
}
McpServerConfig fixture(std::string name) {
  return stdio_server(std::move(name),
                      {(testing::source_root() / "testing/mcp/fixture_server.mjs").string(), "stdio"});
}

TEST(McpParseToolName, Table) {
  struct Case {
    std::string in;
    std::string server, tool, error;
  };
  const Case cases[] = {
      {"mcp__fs__read", "fs", "read", ""},
      {"mcp__fs__a__b", "fs", "a__b", ""},
      {"mcp____tool", "", "tool", ""},
      {"mcp__fs__", "fs", "", ""},
      {"mcp__fs", "", "", "Invalid MCP tool name format: mcp__fs"},
      {"mcp_x_fs__t", "", "", "Invalid MCP tool name: mcp_x_fs__t"},
      {"mcp_", "", "", "Invalid MCP tool name: mcp_"},
      {"read", "", "", "Invalid MCP tool name: read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.error.empty()) {
      auto [server, tool] = McpManager::parse_tool_name(c.in);
      EXPECT_EQ(server, c.server);
      EXPECT_EQ(tool, c.tool);
    } else {
      try {
        McpManager::parse_tool_name(c.in);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    }
  }
}

class McpManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<McpManager> manager = std::make_shared<McpManager>();
  async::Runtime rt;
};

TEST_F(McpManagerTest, FailedConnectsAreRecordedAndStatusShowsThem) {
  EXPECT_EQ(testing::error_of(rt, manager->connect("ghost")), "MCP server not found: ghost");
  auto off = fixture("off");
  off.enabled = false;
  rt.block_on(manager->register_server(off));
  EXPECT_EQ(testing::error_of(rt, manager->connect("off")), "MCP server is disabled: off");
  // A server that refuses the handshake.
  rt.block_on(manager->register_server(stdio_server(
      "mute", {"-e",
               "process.stdin.once('data', () => process.stdout.write("
               "'{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-1,\"message\":\"nope\"}}\\n'))"})));
  EXPECT_EQ(testing::error_of(rt, manager->connect("mute")), "MCP initialize error: nope (-1)");

  auto status = rt.block_on(manager->get_status());
  ASSERT_EQ(status.size(), 2u);  // the unregistered name's error is not reported
  EXPECT_FALSE(status["off"].enabled);
  EXPECT_EQ(status["off"].error, "MCP server is disabled: off");
  EXPECT_FALSE(status["mute"].connected);
  EXPECT_EQ(status["mute"].tool_count, 0u);
  EXPECT_EQ(status["mute"].error, "MCP initialize error: nope (-1)");
  EXPECT_TRUE(rt.block_on(manager->list_connected()).empty());
  EXPECT_TRUE(rt.block_on(manager->get_all_tools()).empty());

  // The same name connected for real erases its error.
  rt.block_on(manager->register_server(fixture("mute")));
  rt.block_on(manager->connect("mute"));
  status = rt.block_on(manager->get_status());
  EXPECT_TRUE(status["mute"].connected);
  EXPECT_GT(status["mute"].tool_count, 0u);
  EXPECT_FALSE(status["mute"].error);
  rt.block_on(manager->disconnect("mute"));
}

TEST_F(McpManagerTest, CallsStampActivityAndIdleServersAreDisconnected) {
  rt.block_on(manager->register_server(fixture("a")));
  rt.block_on(manager->register_server(fixture("b")));
  rt.block_on(manager->connect("a"));
  rt.block_on(manager->connect("b"));
  EXPECT_EQ(rt.block_on(manager->list_connected()), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(rt.block_on(manager->get_server_tools("a")).empty());
  EXPECT_TRUE(rt.block_on(manager->get_server_tools("zzz")).empty());

  auto r = rt.block_on(manager->call_tool("mcp__a__echo", {{"text", "hi"}}));
  EXPECT_EQ(std::get<ToolContent::Text>(r.content.at(0).value).text, "hi");
  auto failed = rt.block_on(manager->call_tool("mcp__b__fail", json::Value::object()));
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(testing::error_of(rt, manager->call_tool("mcp__c__echo", json::Value::object())),
            "MCP server not connected: c");

  // Everything was stamped just now: a long idle time keeps both.
  EXPECT_TRUE(rt.block_on(manager->disconnect_idle(3'600'000)).empty());
  // Idle 0 takes every server stamped before the current millisecond.
  const auto stamped = time::now_millis();
  ASSERT_TRUE(testing::eventually([&] { return time::now_millis() > stamped; }));
  auto gone = rt.block_on(manager->disconnect_idle(0));
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(rt.block_on(manager->list_connected()).empty());
  // Configurations stay; the server can come back.
  EXPECT_EQ(rt.block_on(manager->all_configs()).size(), 2u);
  rt.block_on(manager->connect("a"));
  EXPECT_TRUE(rt.block_on(manager->remove_server("a")));
  EXPECT_TRUE(rt.block_on(manager->remove_server("b")));
  EXPECT_FALSE(rt.block_on(manager->remove_server("b")));
  EXPECT_TRUE(rt.block_on(manager->all_configs()).empty());
}

TEST_F(McpManagerTest, ServerNamesWithDoubleUnderscoresAreRefused) {
  // "mcp__ev__echo__get-sum" would reach server "ev", not "ev__echo".
  EXPECT_EQ(testing::error_of(rt, manager->register_server(fixture("ev__echo"))),
            "MCP server name must not contain '__'");
  EXPECT_TRUE(rt.block_on(manager->all_configs()).empty());
  rt.block_on(manager->register_server(fixture("ev_echo")));
  EXPECT_EQ(rt.block_on(manager->all_configs()).size(), 1u);
}

// A server that dies shows as disconnected; disconnecting one wakes the
// calls it still owes an answer.
TEST_F(McpManagerTest, DeadAndDisconnectedServersEndTheirCalls) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink installed(sink);
  rt.block_on(manager->register_server(fixture("dies")));
  rt.block_on(manager->register_server(fixture("fx")));
  rt.block_on(manager->connect("dies"));
  rt.block_on(manager->connect("fx"));
  EXPECT_EQ(testing::error_of(rt, manager->call_tool("mcp__dies__exit", json::Value::object())),
            "MCP server 'dies' closed its connection");
  auto status = rt.block_on(manager->get_status());
  EXPECT_FALSE(status["dies"].connected);
  EXPECT_TRUE(status["fx"].connected);

  auto call = async::spawn(rt.executor(), manager->call_tool("mcp__fx__slow", {{"ms", 60000}}));
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& e : sink->events()) {
      const auto* line = e.field("line");
      if (line && log::field_text(*line) == "slow started") return true;
    }
    return false;
  }));
  rt.block_on(manager->disconnect("fx"));
  EXPECT_EQ(testing::error_of(rt, call.join()), "MCP server 'fx' closed its connection");
  rt.block_on(manager->disconnect("dies"));
}

// Credentials in a server's URL never reach an error, the status or the log.
TEST_F(McpManagerTest, UrlSecretsStayOutOfErrorsStatusAndLogs) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink installed(sink);
  struct Case {
    std::string name;
    McpTransportConfig transport;
    std::string shown;
  };
  const Case cases[] = {
      {"streamable",
       {McpTransportConfig::StreamableHttp{"http://user:pw-SECRET@127.0.0.1:1/mcp?api_key=KEY-SECRET", {}}},
       "Streamable HTTP POST to http://***@127.0.0.1:1/mcp?api_key=*** failed"},
      {"sse",
       {McpTransportConfig::Http{"http://user:pw-SECRET@127.0.0.1:1", {}}},
       "MCP server at http://***@127.0.0.1:1/sse announced no message endpoint within 1s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpServerConfig config;
    config.name = c.name;
    config.transport = c.transport;
    config.tool_timeout_secs = 1;
    rt.block_on(manager->register_server(config));
    EXPECT_EQ(testing::error_of(rt, manager->connect(c.name)).rfind(c.shown, 0), 0u);
    EXPECT_EQ(rt.block_on(manager->get_status())[c.name].error, c.shown);
  }
  for (const auto& e : sink->events()) {
    EXPECT_EQ(e.message.find("SECRET"), std::string::npos) << e.message;
    for (const auto& f : e.fields) EXPECT_EQ(log::field_text(f.value).find("SECRET"), std::string::npos);
  }
}

TEST_F(McpManagerTest, ReRegisteringKeepsTheLiveConnection) {
  rt.block_on(manager->register_server(fixture("fx")));
  rt.block_on(manager->connect("fx"));
  auto disabled = fixture("fx");
  disabled.enabled = false;
  rt.block_on(manager->register_server(disabled));
  auto r = rt.block_on(manager->call_tool("mcp__fx__echo", {{"text", "still"}}));
  EXPECT_FALSE(r.is_error);
  rt.block_on(manager->disconnect("fx"));
  EXPECT_EQ(testing::error_of(rt, manager->connect("fx")), "MCP server is disabled: fx");
  rt.block_on(manager->disconnect("fx"));  // nothing connected: silent success
}

TEST_F(McpManagerTest, StaticAccessTokenSkipsTheTokenEndpoint) {
  // The token is used as given; the token endpoint (unreachable) is never asked.
  auto config =
      stdio_server("st", {(testing::source_root() / "testing/mcp/fixture_server.mjs").string(), "stdio"});
  config.oauth = OAuthConfig{};
  config.oauth->token_url = "http://127.0.0.1:1/token";
  config.oauth->access_token = "tok";
  rt.block_on(manager->register_server(config));
  rt.block_on(manager->connect("st"));
  rt.block_on(manager->disconnect("st"));
}

// The protected fixture refuses any request without a token its OAuth server
// issued to the known client; that server refuses any other client.
TEST_F(McpManagerTest, ClientCredentialsTokenIsFetchedAndSent) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::ScopedSink installed(sink);
  const std::string secret = "s3cret-Value";
  testing::ReportingChild child({"/usr/bin/env", "node",
                                 (testing::source_root() / "testing/mcp/oauth_protected_server.mjs").string(),
                                 "agent-7", secret});
  std::string mcp_url, token_url;
  while (mcp_url.empty() && child.wait_for_line()) {
    for (const auto& line : child.lines()) {
      if (!line.starts_with("listening ")) continue;
      const auto space = line.find(' ', 10);
      mcp_url = "http://127.0.0.1:" + line.substr(10, space - 10) + "/mcp";
      token_url = line.substr(space + 1);
    }
  }
  ASSERT_FALSE(mcp_url.empty());
  const auto server = [&](std::string name, std::optional<std::string> client_secret) {
    McpServerConfig c;
    c.name = std::move(name);
    c.transport.value = McpTransportConfig::StreamableHttp{mcp_url, {}};
    if (client_secret) {
      c.oauth = OAuthConfig{};
      c.oauth->token_url = token_url;
      c.oauth->client_id = "agent-7";
      c.oauth->client_secret = *client_secret;
      c.oauth->scopes = {"tools.read", "tools.call"};
    }
    return c;
  };
  rt.block_on(manager->register_server(server("bare", std::nullopt)));
  rt.block_on(manager->register_server(server("wrong", "guess")));
  rt.block_on(manager->register_server(server("good", secret)));

  EXPECT_NE(testing::error_of(rt, manager->connect("bare")).find("401"), std::string::npos);
  EXPECT_EQ(testing::error_of(rt, manager->connect("wrong")),
            "OAuth token exchange failed at " + token_url +
                R"( (HTTP 401 Unauthorized): {"error":"invalid_client"})");
  rt.block_on(manager->connect("good"));
  auto r = rt.block_on(manager->call_tool("mcp__good__whoami", json::Value::object()));
  EXPECT_EQ(std::get<ToolContent::Text>(r.content.at(0).value).text, "agent-7 tools.read tools.call");
  rt.block_on(manager->disconnect("good"));

  for (const auto& e : sink->events()) {
    EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
    for (const auto& f : e.fields) EXPECT_EQ(log::field_text(f.value).find(secret), std::string::npos);
  }
  for (const auto& [name, status] : rt.block_on(manager->get_status())) {
    EXPECT_EQ(status.error.value_or("").find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace nyx::mcp
