/*
 * Drives the MCP client and its two HTTP transports, both against node servers run as child
 * processes and against an in-process server with scripted answers. The node tests share one
 * routine that goes from handshake to close. The scripted tests look at details such as split
 * chunks, session ids, retries and error texts, mostly by reading back the requests the server
 * recorded. What the background listener does is seen through captured log lines and recorded GET
 * requests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/log.hpp"
#include "core/mcp/client.hpp"
#include "core/mcp/transport/http_sse.hpp"
#include "core/mcp/transport/streamable_http.hpp"
#include "testing/error_of.hpp"
#include "testing/eventually.hpp"
#include "testing/http_server.hpp"
#include "testing/reporting_child.hpp"
#include "testing/source_root.hpp"

namespace nyx::mcp {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A node MCP server that prints "listening <port>" when ready.
class NodeServer {
 public:
  // Blocks until the child reports its port or gives no more lines. In the second case port_ stays
  // empty and up() is false, which the tests assert before they use the server.
  explicit NodeServer(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/env", "node"};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<testing::ReportingChild>(argv);
    while (port_.empty() && child_->wait_for_line()) {
      for (const auto& line : child_->lines()) {
        // The prefix is 10 characters long, so "listening 8080" leaves "8080".
        if (line.rfind("listening ", 0) == 0) port_ = line.substr(10);
      }
    }
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + port_ + std::string(path); }
  bool up() const { return !port_.empty(); }

 private:
  std::unique_ptr<testing::ReportingChild> child_;
  std::string port_;
};

std::string http_fixture_script() {
  return (testing::source_root() / "testing/mcp/fixture_server.mjs").string();
}

// Throws when there is no content or the first item is not text, so an unexpected answer fails the
// test instead of being misread.
std::string first_text(const CallToolResult& r) {
  return std::get<ToolContent::Text>(r.content.at(0).value).text;
}

constexpr std::string_view kHttpSseTarget = "nyx_code_core::mcp::transport::http_sse";
constexpr std::string_view kStreamableTarget = "nyx_code_core::mcp::transport::streamable_http";

const log::CaptureSink::Captured* logged(const log::CaptureSink& sink, std::string_view target,
                                         std::string_view message) {
  // The returned pointer leads into this per-thread copy, and the next call on the same thread
  // replaces it. Finish reading one event before looking up another.
  static thread_local std::vector<log::CaptureSink::Captured> events;
  events = sink.events();
  for (const auto& e : events) {
    if (e.target == target && e.message == message) return &e;
  }
  return nullptr;
}

// The result is pasted in unquoted, so it must already be valid JSON text.
std::string rpc_result_text(std::uint64_t id, std::string_view result) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)" + std::string(result) + "}";
}

class McpHttp : public ::testing::Test {
 protected:
  std::shared_ptr<StreamableHttpTransport> streamable(std::string url, std::uint64_t timeout_secs = 60) {
    return rt.block_on(StreamableHttpTransport::connect_with_timeout(std::move(url), {}, timeout_secs));
  }

  // The common road against a real server: handshake, listing, calls, and
  // many calls in flight.
  void exercise(std::shared_ptr<McpTransport> t, std::string_view echo_key,
                std::function<void(McpClient&)> more = {}) {
    McpClient client("srv", t);
    rt.block_on(client.initialize());
    auto tools = rt.block_on(client.list_tools());
    EXPECT_TRUE(std::any_of(tools.begin(), tools.end(), [](const McpTool& x) { return x.name == "echo"; }));
    // Runs on a client that has finished its handshake and is not yet closed, so a test can add
    // calls that need a live connection.
    if (more) more(client);
    auto results =
        rt.block_on([](McpClient* c, std::string key) -> asio::awaitable<std::vector<std::string>> {
          // All eight calls are spawned before the first join, so they can be in flight together
          // on one client.
          std::vector<async::JoinHandle<CallToolResult>> calls;
          for (int i = 0; i < 8; ++i)
            calls.push_back(async::spawn(c->call_tool("echo", {{key, "m" + std::to_string(i)}})));
          std::vector<std::string> out;
          for (auto& h : calls)
            out.push_back(std::get<ToolContent::Text>((co_await h.join()).content.at(0).value).text);
          co_return out;
        }(&client, std::string(echo_key)));
    // The joins follow the order of spawning, so result i must contain "m" + i; an answer matched
    // to the wrong request would show up here.
    for (int i = 0; i < 8; ++i)
      EXPECT_NE(results[i].find("m" + std::to_string(i)), std::string::npos) << results[i];
    rt.block_on(client.close());
    // The transport is still referenced after close, and a later call has to fail with this text
    // rather than hang.
    EXPECT_EQ(testing::error_of(rt, client.call_tool("echo", json::Value::object())),
              "Transport not connected");
  }

  // A fixture member outlives the locals of a test body, so the runtime is still there when
  // transports and servers are destroyed.
  async::Runtime rt;
};

TEST_F(McpHttp, SdkStreamableServersInEveryMode) {
  // The two flags give four servers, each started afresh with its own process and transport.
  for (bool stateless : {false, true}) {
    for (bool json_response : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "stateless " << stateless << " json " << json_response);
      std::vector<std::string> args = {http_fixture_script(), "streamable"};
      if (stateless) args.push_back("--stateless");
      if (json_response) args.push_back("--json");
      NodeServer server(args);
      ASSERT_TRUE(server.up());
      auto t = streamable(server.url("/mcp/"));
      // The key is the argument name that this server's echo tool expects; the other node server
      // is called with "message".
      exercise(t, "text", [&](McpClient& client) {
        // A stateless server hands out no session id, so the transport must have none either.
        EXPECT_EQ(t->session_id().has_value(), !stateless);
        // A tool that fails still gives a result with is_error set; it does not throw.
        EXPECT_TRUE(rt.block_on(client.call_tool("fail", json::Value::object())).is_error);
        auto image = rt.block_on(client.call_tool("image", json::Value::object()));
        EXPECT_EQ(std::get<ToolContent::Image>(image.content.at(0).value).mime_type, "image/png");
        // A log notification goes out on the answer's stream before the answer.
        EXPECT_EQ(first_text(rt.block_on(client.call_tool("chatter", json::Value::object()))),
                  "héllo wörld ✓");
        // Requests of the server on the answer's stream are answered, as over stdio.
        if (!stateless && !json_response)
          EXPECT_EQ(first_text(rt.block_on(client.call_tool("ask", json::Value::object()))),
                    "ping {}, roots error -32601");
      });
    }
  }
}

TEST_F(McpHttp, EverythingServerOverStreamableHttp) {
  NodeServer server({(testing::source_root() / "testing/mcp/everything_http.mjs").string()});
  ASSERT_TRUE(server.up());
  // The sink is in place before the transport connects, so the listener's lines cannot be missed.
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink installed(sink);
  exercise(streamable(server.url("/mcp")), "message", [&](McpClient&) {
    // The listener opened in the session: the server refuses a stream outside one.
    EXPECT_TRUE(testing::eventually(
        [&] { return logged(*sink, kStreamableTarget, "Connected to MCP SSE endpoint"); }));
  });
  // Checked after the whole run, so it also covers any attempt made before the one that succeeded.
  EXPECT_FALSE(logged(*sink, kStreamableTarget, "SSE connection failed with status"));
}

// The server's own HTTP+SSE mode: requests go to the endpoint its stream
// names (a session in the query), answers come back on the stream.
TEST_F(McpHttp, EverythingServerOverSse) {
  NodeServer server({(testing::source_root() / "testing/mcp/everything_http.mjs").string(), "sse"});
  ASSERT_TRUE(server.up());
  // Only the base address is passed in; the transport finds the stream's path itself.
  exercise(rt.block_on(HttpSseTransport::connect_with_timeout(server.url(""), {}, 10)), "message");
}

TEST_F(McpHttp, HttpFlavourAgainstMessageEndpoint) {
  NodeServer server({http_fixture_script(), "message"});
  ASSERT_TRUE(server.up());
  // The base ends in two slashes, and the calls below must still reach the server's paths.
  auto t = rt.block_on(HttpSseTransport::connect_with_timeout(server.url("//"), {}, 60));
  // Taken before exercise(), which closes the transport at its end.
  auto rx = t->notifications();
  // The fixture's event stream announces a changed tool list.
  auto n = rt.block_on(rx.recv());
  ASSERT_TRUE(n);
  EXPECT_TRUE(std::holds_alternative<McpNotification::ToolsListChanged>(n->value));
  exercise(t, "text");
}

TEST_F(McpHttp, StreamableAnswersAreReadCarefully) {
  testing::HttpServer server;
  // CR LF line ends, a notification and a server request reusing the id ahead
  // of the answer, and a character split between chunks.
  std::string answer = rpc_result_text(1, R"({"v":"ü✓"})");
  // The check mark is the bytes E2 9C 93. find() gives the offset of E2 and + 1 cuts right behind
  // it, so one chunk ends in E2 and the next begins with 9C.
  auto cut = answer.find("\xE2\x9C") + 1;
  server.route("POST", "/mcp",
               testing::Response::sse_raw(
                   {"event: message\r\ndata: "
                    "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\r\n\r\n",
                    "data: {\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"roots/list\"}\r\n\r\n",
                    "data: " + answer.substr(0, cut), answer.substr(cut) + "\r\n\r\n"})
                   .header("Mcp-Session-Id", "abc-1"));
  server.route("GET", "/mcp", testing::Response::text(405, "no"));
  server.route("DELETE", "/mcp", testing::Response::text(200, ""));
  auto t = streamable(server.url("/mcp"));
  auto r = rt.block_on(t->request(JsonRpcRequest(1, "x")));
  // Both characters must come back whole, which works only if the bytes of the two chunks are
  // joined before the text is read.
  EXPECT_EQ(r.result, json::Value({{"v", "ü✓"}}));
  EXPECT_EQ(t->session_id(), "abc-1");

  // A session id with a byte above 126 is not taken: the earlier one stays.
  server.route(
      "POST", "/mcp",
      testing::Response::json(200, rpc_result_text(2, "{}")).header("Mcp-Session-Id", "bad\xC3\xA9"));
  rt.block_on(t->request(JsonRpcRequest(2, "x")));
  EXPECT_EQ(t->session_id(), "abc-1");

  // 202 with no body: no answer for a request, fine for a notification.
  server.route("POST", "/mcp", testing::Response::text(202, "", "application/json"));
  EXPECT_EQ(
      testing::error_of(rt, t->request(JsonRpcRequest(3, "x"))).rfind("Failed to parse JSON-RPC response", 0),
      0u);
  // The route still answers 202 with an empty body; here the call only has to return without
  // throwing.
  rt.block_on(t->notify(JsonRpcNotification("notifications/initialized")));

  // The listener asked once, was refused with 405, and never asks again.
  std::size_t gets = 0;
  for (const auto& req : server.requests()) {
    if (req.method == "GET") ++gets;
    // Bodies with "id":1 are left out: they are the first request, sent before there was a
    // session, and the reply to roots/list. Both are checked further down.
    if (req.method == "POST" && req.body.find(R"("id":1)") == std::string::npos)
      EXPECT_EQ(req.header("Mcp-Session-Id"), "abc-1");
  }
  // At most one, not exactly one, because the listener runs on its own and this test does not wait
  // for it.
  EXPECT_LE(gets, 1u);

  rt.block_on(t->close());
  // Fetched again, since the earlier loop ran before close() sent its DELETE.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.back().method, "DELETE");
  EXPECT_EQ(reqs.back().header("Mcp-Session-Id"), "abc-1");
  // The first request must have gone out without a session id, which only its answer supplied.
  // Matching "id":1 followed by "method" picks out that request, as the reply to roots/list has
  // "jsonrpc" after its id.
  EXPECT_TRUE(std::none_of(reqs.begin(), reqs.end(), [](const auto& q) {
    return q.method == "POST" && q.body.find(R"("id":1,"method")") != std::string::npos &&
           q.header("Mcp-Session-Id");
  }));
  // The server's request got its answer, in the session.
  EXPECT_TRUE(std::any_of(reqs.begin(), reqs.end(), [](const auto& q) {
    // The whole body is compared, so the order of the keys and the compact form matter too.
    return q.method == "POST" && q.header("Mcp-Session-Id") == "abc-1" &&
           q.body == R"({"error":{"code":-32601,"message":"Method not found"},"id":1,"jsonrpc":"2.0"})";
  }));
}

TEST_F(McpHttp, StreamableFailures) {
  testing::HttpServer server;
  server.route("GET", "/mcp", testing::Response::text(405, "no"));
  auto hold = std::make_shared<testing::Gate>();
  // The stream opens and then waits at the gate without sending an event, so the request can only
  // end through the one-second timeout set below.
  server.route("POST", "/mcp", testing::Response::streamed({{"", {}, hold}}, "text/event-stream"));
  auto t = streamable(server.url("/mcp"), 1);
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(1, "x"))).rfind("SSE stream error", 0), 0u);
  // Lets the held response finish, so the server is not left waiting at the gate.
  hold->release();

  // A response with id 9 does not answer request 1; it must be passed over, and the end of the
  // stream is then the error.
  server.route("POST", "/mcp",
               testing::Response::sse_raw({"data: {\"jsonrpc\":\"2.0\",\"id\":9,\"result\":{}}\n\n"}));
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(1, "x"))),
            "SSE stream ended without a JSON-RPC response");
  server.route("POST", "/mcp", testing::Response::text(500, "boom"));
  // The error carries the status and the body, so the server's own explanation reaches the caller.
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(1, "x"))),
            "MCP server returned HTTP 500 Internal Server Error: boom");
  rt.block_on(t->close());
  // No session: no DELETE.
  for (const auto& req : server.requests()) EXPECT_NE(req.method, "DELETE");
}

TEST_F(McpHttp, HttpFlavourFailures) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink installed(sink);
  testing::HttpServer server;
  server.route("GET", "/health", testing::Response::text(500, "down"));
  server.route("GET", "/sse", testing::Response::text(404, ""));
  // The second header name contains a line break. Connecting must succeed all the same, and the
  // valid header must still be sent.
  auto t = rt.block_on(
      HttpSseTransport::connect_with_timeout(server.url("/"), {{"X-Key", "k"}, {"Bad\n", "v"}}, 1));
  // No stream, so no endpoint to post to.
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(1, "x"))),
            "MCP server at " + server.url("/sse") + " announced no message endpoint within 1s");
  auto reqs = server.requests();
  // At least two: the health check and one try at the stream. Retries can add more, so the exact
  // number is left open.
  ASSERT_GE(reqs.size(), 2u);
  // The health check comes first, and its status 500 does not keep the transport from trying the
  // stream.
  EXPECT_EQ(reqs[0].path, "/health");
  for (const auto& q : reqs) {
    EXPECT_EQ(q.header("X-Key"), "k");
    // No POST may appear: without an announced endpoint the request is never sent.
    EXPECT_EQ(q.method, "GET");
  }
  const auto* refused = logged(*sink, kHttpSseTarget, "SSE connection failed with status");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->level, log::Level::Warn);
  // Read before the next logged() call, which would replace the event that refused points to.
  EXPECT_EQ(log::field_text(*refused->field("status")), "404");
  EXPECT_TRUE(logged(*sink, kHttpSseTarget, "Connecting to MCP SSE endpoint"));
  EXPECT_TRUE(logged(*sink, kHttpSseTarget, "SSE reconnecting after delay"));
  rt.block_on(t->close());
  // Closing a second time must not throw.
  rt.block_on(t->close());
  EXPECT_EQ(testing::error_of(rt, t->notify(JsonRpcNotification("n"))), "Transport not connected");
}

// The listener waits for the handshake and asks in its session; a refusal
// other than 405 is tried again, 405 ends it.
TEST_F(McpHttp, StreamableListenerOpensInTheSession) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink installed(sink);
  testing::HttpServer server;
  server.route("POST", "/mcp",
               testing::Response::json(200, rpc_result_text(1, "{}")).header("Mcp-Session-Id", "s-1"));
  // The first GET gets 400 and the second 405, so one run shows both the retry and the final stop.
  server.route_sequence("GET", "/mcp",
                        {testing::Response::text(400, "not yet"), testing::Response::text(405, "no")});
  auto t = streamable(server.url("/mcp"));
  auto gets = [&] {
    std::vector<testing::RecordedRequest> out;
    for (auto& q : server.requests()) {
      if (q.method == "GET") out.push_back(std::move(q));
    }
    return out;
  };
  // Connecting alone must not open the stream, because no session exists until the first answer
  // arrives.
  EXPECT_TRUE(gets().empty());
  rt.block_on(t->request(JsonRpcRequest(1, "initialize")));
  // This line marks the end of the listener's attempts, so waiting for it makes the count of GETs
  // below final.
  ASSERT_TRUE(testing::eventually([&] {
    return logged(*sink, kStreamableTarget,
                  "Streamable HTTP GET SSE not supported by server (status 405), skipping");
  }));
  rt.block_on(t->close());
  const auto asked = gets();
  // One GET refused with 400 and one with 405; a third would mean that the listener went on after
  // 405.
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& q : asked) EXPECT_EQ(q.header("Mcp-Session-Id"), "s-1");
  const auto* retried = logged(*sink, kStreamableTarget, "SSE connection failed with status");
  ASSERT_TRUE(retried);
  EXPECT_EQ(log::field_text(*retried->field("status")), "400");
  // Dereferenced without a check, because the wait above has already found this line. The call
  // also replaces the event behind retried, which is no longer needed.
  EXPECT_EQ(logged(*sink, kStreamableTarget,
                   "Streamable HTTP GET SSE not supported by server (status 405), skipping")
                ->level,
            log::Level::Debug);
}

}  // namespace
}  // namespace nyx::mcp
