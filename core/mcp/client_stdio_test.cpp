#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/mcp/client.hpp"
#include "core/mcp/transport/stdio.hpp"
#include "testing/error_of.hpp"
#include "testing/eventually.hpp"
#include "testing/source_root.hpp"

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;

std::string stdio_fixture_script() {
  return (testing::source_root() / "testing/mcp/fixture_server.mjs").string();
}
std::string everything_server_script() {
  return (testing::source_root() / "node_modules/@modelcontextprotocol/server-everything/dist/index.js")
      .string();
}

// Passes everything on to the real transport and notes the ids sent.
class IdRecorder : public McpTransport {
 public:
  explicit IdRecorder(std::shared_ptr<McpTransport> inner) : inner_(std::move(inner)) {}
  asio::awaitable<JsonRpcResponse> request(JsonRpcRequest r) override {
    {
      std::lock_guard lock(mu_);
      ids_.push_back(r.id);
    }
    co_return co_await inner_->request(std::move(r));
  }
  asio::awaitable<void> notify(JsonRpcNotification n) override { return inner_->notify(std::move(n)); }
  NotificationReceiver notifications() override { return inner_->notifications(); }
  asio::awaitable<void> close() override { return inner_->close(); }
  bool is_connected() const override { return inner_->is_connected(); }
  std::vector<std::uint64_t> ids() const {
    std::lock_guard lock(mu_);
    return ids_;
  }

 private:
  std::shared_ptr<McpTransport> inner_;
  mutable std::mutex mu_;
  std::vector<std::uint64_t> ids_;
};

class McpStdio : public ::testing::Test {
 protected:
  std::shared_ptr<StdioTransport> spawn(std::vector<std::string> args, std::uint64_t timeout_secs = 60) {
    return rt.block_on(StdioTransport::spawn_with_timeout("node", std::move(args), {}, timeout_secs));
  }
  std::shared_ptr<McpClient> connect(std::shared_ptr<McpTransport> t) {
    auto client = std::make_shared<McpClient>("fx", std::move(t));
    rt.block_on(client->initialize());
    rt.block_on(client->list_tools());
    return client;
  }
  // A fixture server whose start-up is not counted against a short deadline:
  // waits for the line it writes to stderr once it is up.
  std::shared_ptr<McpClient> connect_when_ready(std::uint64_t timeout_secs) {
    auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
    log::ScopedSink installed(sink);
    auto t = spawn({stdio_fixture_script(), "stdio"}, timeout_secs);
    EXPECT_TRUE(testing::eventually([&] {
      for (const auto& e : sink->events()) {
        const auto* line = e.field("line");
        if (line && log::field_text(*line) == "fixture ready") return true;
      }
      return false;
    }));
    return connect(t);
  }
  std::string text_of(const CallToolResult& r) {
    return std::get<ToolContent::Text>(r.content.at(0).value).text;
  }

  async::Runtime rt;
};

TEST_F(McpStdio, EverythingServerEndToEnd) {
  auto client = std::make_shared<McpClient>("everything", spawn({everything_server_script(), "stdio"}));
  auto init = rt.block_on(client->initialize());
  EXPECT_FALSE(init.server_info.name.empty());
  EXPECT_TRUE(client->is_initialized());
  EXPECT_TRUE(client->server_capabilities().tools);
  auto tools = rt.block_on(client->list_tools());
  bool has_echo = false;
  for (const auto& t : tools) has_echo = has_echo || t.name == "echo";
  EXPECT_TRUE(has_echo);
  EXPECT_EQ(client->get_cached_tools().size(), tools.size());

  auto echo = rt.block_on(client->call_tool("echo", {{"message", "hi ünï"}}));
  EXPECT_NE(text_of(echo).find("hi ünï"), std::string::npos);
  auto image = rt.block_on(client->call_tool("get-tiny-image", json::Value::object()));
  bool has_image = false;
  for (const auto& c : image.content)
    has_image = has_image || std::holds_alternative<ToolContent::Image>(c.value);
  EXPECT_TRUE(has_image);
  auto err = rt.block_on(client->call_tool("no-such-tool", json::Value::object()));
  EXPECT_TRUE(err.is_error);
  rt.block_on(client->close());
}

TEST_F(McpStdio, IdsAndConcurrentCalls) {
  auto recorder = std::make_shared<IdRecorder>(spawn({stdio_fixture_script(), "stdio"}));
  auto client = connect(recorder);
  EXPECT_EQ(recorder->ids(), (std::vector<std::uint64_t>{1, 2}));
  // Many calls in flight at once, answered in whatever order.
  auto results = rt.block_on([](std::shared_ptr<McpClient> c) -> asio::awaitable<std::vector<std::string>> {
    std::vector<async::JoinHandle<CallToolResult>> calls;
    for (int i = 0; i < 32; ++i)
      calls.push_back(async::spawn(c->call_tool("echo", {{"text", std::to_string(i)}})));
    std::vector<std::string> out;
    for (auto& h : calls) {
      auto r = co_await h.join();
      out.push_back(std::get<ToolContent::Text>(r.content.at(0).value).text);
    }
    co_return out;
  }(client));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(results[i], std::to_string(i));
  auto ids = recorder->ids();
  ASSERT_EQ(ids.size(), 34u);
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
}

TEST_F(McpStdio, ServerQuirks) {
  auto client = connect(spawn({stdio_fixture_script(), "stdio"}));
  auto image = rt.block_on(client->call_tool("image", json::Value::object()));
  EXPECT_EQ(std::get<ToolContent::Image>(image.content.at(0).value).mime_type, "image/png");
  auto failed = rt.block_on(client->call_tool("fail", json::Value::object()));
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(text_of(failed), "it broke");
  // A megabyte on stderr must not stall the server.
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("flood_stderr", json::Value::object()))), "flooded");
  // A log notification, then a server request reusing the call's id, come
  // before the answer: neither is taken for it.
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("chatter", json::Value::object()))), "héllo wörld ✓");
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("echo", {{"text", "after"}}))), "after");
}

TEST_F(McpStdio, SlowToolTimesOutAndTheLateAnswerIsDropped) {
  auto client = connect_when_ready(2);
  EXPECT_EQ(testing::error_of(rt, client->call_tool("slow", {{"ms", 30000}})),
            "MCP request timed out after 2s");
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("echo", {{"text", "next"}}))), "next");
}

TEST_F(McpStdio, ServerExitingMidCallFailsTheCall) {
  auto client = connect_when_ready(2);
  EXPECT_NE(testing::error_of(rt, client->call_tool("exit", json::Value::object())), "no error");
  EXPECT_TRUE(client->is_connected());
}

TEST_F(McpStdio, CloseAndSpawnFailures) {
  auto t = spawn({stdio_fixture_script(), "stdio"});
  rt.block_on(t->close());
  EXPECT_FALSE(t->is_connected());
  rt.block_on(t->close());
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(1, "tools/list"))), "Transport not connected");
  EXPECT_EQ(testing::error_of(rt, t->notify(JsonRpcNotification("x"))), "Transport not connected");

  auto msg =
      testing::error_of(rt, StdioTransport::spawn_with_timeout("/nonexistent/mcp-server", {"a", "b"}, {}, 5));
  EXPECT_EQ(msg.rfind(R"(Failed to spawn MCP server: /nonexistent/mcp-server ["a", "b"]: )", 0), 0u) << msg;
}

TEST_F(McpStdio, LinesAreReadStrictly) {
  // A scripted server: noise, a blank line, an answer wrapped in spaces, and
  // a notification; then output that is not UTF-8 ends the reading.
  auto t = rt.block_on(StdioTransport::spawn_with_timeout(
      "sh",
      {"-c", R"(read line; printf 'not json\n   \n  {"jsonrpc":"2.0","id":1,"result":{"ok":true}}  \n';)"
             R"(printf '{"jsonrpc":"2.0","method":"notifications/tools/list_changed"}\n';)"
             R"(read line; printf '\377\n{"jsonrpc":"2.0","id":2,"result":{}}\n'; sleep 30)"},
      {}, 1));
  auto r = rt.block_on(t->request(JsonRpcRequest(1, "a")));
  EXPECT_EQ(r.result, json::Value({{"ok", true}}));
  auto rx = t->notifications();
  auto n = rt.block_on(rx.recv());
  ASSERT_TRUE(n);
  EXPECT_TRUE(std::holds_alternative<McpNotification::ToolsListChanged>(n->value));
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(2, "b"))), "MCP request timed out after 1s");
  auto second = t->notifications();
  EXPECT_FALSE(rt.block_on(second.recv()));
  rt.block_on(t->close());
}

TEST_F(McpStdio, OverlongLineIsDroppedAndReadingGoesOn) {
  auto t = rt.block_on(StdioTransport::spawn_with_timeout(
      "sh",
      {"-c",
       R"(read line; head -c 16777300 /dev/zero | tr '\0' x; printf '\n{"jsonrpc":"2.0","id":1,"result":{}}\n';)"
       R"(sleep 30)"},
      {}, 60));
  auto r = rt.block_on(t->request(JsonRpcRequest(1, "a")));
  EXPECT_EQ(r.result, json::Value::object());
  rt.block_on(t->close());
}

}  // namespace
}  // namespace nyx::mcp
