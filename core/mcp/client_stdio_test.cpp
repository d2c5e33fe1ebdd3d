/*
 * Exercises the stdio MCP transport, and the client on top of it, against real child processes:
 * Node servers for the protocol, and short `sh` scripts where the exact bytes or the moment of
 * exit matter. The fixture blocks on its runtime to drive coroutines from the test thread. It also
 * captures the log, which is how tests see the server's stderr and the dropped-line messages.
 * Where a Node server gets a short deadline, the test first waits for its ready line, then does
 * the handshake, then calls tools. Process checks look in /proc, so they need Linux.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/log.hpp"
#include "core/mcp/client.hpp"
#include "core/mcp/transport/stdio.hpp"
#include "testing/error_of.hpp"
#include "testing/eventually.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"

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
      // The id is read before `r` is moved on, and the lock ends before the co_await: a coroutine
      // may resume on another thread, and a std::mutex must be unlocked by the thread that locked
      // it.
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

// Gone for good: reaped, not left a zombie.
bool reaped(int pid) { return pid > 0 && !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Shared set-up for the tests. Servers are named "fx" here, which is why that name appears in the
// expected error texts.
class McpStdio : public ::testing::Test {
 protected:
  std::shared_ptr<StdioTransport> spawn(std::vector<std::string> args, std::uint64_t timeout_secs = 60) {
    return rt.block_on(StdioTransport::spawn_with_timeout("fx", "node", std::move(args), {}, timeout_secs));
  }
  std::shared_ptr<StdioTransport> sh(std::string script, std::uint64_t timeout_secs,
                                     std::map<std::string, std::string> env = {}) {
    return rt.block_on(StdioTransport::spawn_with_timeout("fx", "sh", {"-c", std::move(script)},
                                                          std::move(env), timeout_secs));
  }
  // Handshake, then listing, in that order. The two requests use up ids 1 and 2, so a test's first
  // tool call through this client is the third request.
  std::shared_ptr<McpClient> connect(std::shared_ptr<McpTransport> t) {
    auto client = std::make_shared<McpClient>("fx", std::move(t));
    rt.block_on(client->initialize());
    rt.block_on(client->list_tools());
    return client;
  }
  // Waits for a line the server wrote to its stderr.
  bool stderr_said(std::string_view text) {
    // Polls, because stderr reaches the log some time after the server writes it. The whole line
    // must equal `text`; events without a "line" field are passed over.
    return testing::eventually([&] {
      for (const auto& e : sink->events()) {
        const auto* line = e.field("line");
        if (line && log::field_text(*line) == text) return true;
      }
      return false;
    });
  }
  // A fixture server whose start-up is not counted against a short deadline.
  std::shared_ptr<StdioTransport> spawn_when_ready(std::uint64_t timeout_secs,
                                                   std::vector<std::string> options = {}) {
    std::vector<std::string> args = {stdio_fixture_script(), "stdio"};
    args.insert(args.end(), options.begin(), options.end());
    // The deadline is per request, so waiting here for the ready line keeps Node's start-up out of
    // the first request's time.
    auto t = spawn(std::move(args), timeout_secs);
    EXPECT_TRUE(stderr_said("fixture ready"));
    return t;
  }
  std::shared_ptr<McpClient> connect_when_ready(std::uint64_t timeout_secs) {
    return connect(spawn_when_ready(timeout_secs));
  }
  std::string text_of(const CallToolResult& r) {
    // Throws if there is no content or if the first item is not text, so a wrong shape fails the
    // test instead of passing unseen.
    return std::get<ToolContent::Text>(r.content.at(0).value).text;
  }
  std::size_t events_saying(std::string_view message) {
    std::size_t n = 0;
    for (const auto& e : sink->events()) n += e.message == message;
    return n;
  }

  // The order of these three matters. They are destroyed in reverse, so the runtime goes first,
  // while the sink is still installed and alive for anything its tasks log on the way out.
  std::shared_ptr<log::CaptureSink> sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink installed{sink};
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
  // Listing also fills the client's cache, which must hold the same number of tools as the
  // returned list.
  EXPECT_EQ(client->get_cached_tools().size(), tools.size());

  // Text outside ASCII must survive the trip through JSON and the pipes in both directions.
  auto echo = rt.block_on(client->call_tool("echo", {{"message", "hi ünï"}}));
  EXPECT_NE(text_of(echo).find("hi ünï"), std::string::npos);
  auto image = rt.block_on(client->call_tool("get-tiny-image", json::Value::object()));
  bool has_image = false;
  for (const auto& c : image.content)
    has_image = has_image || std::holds_alternative<ToolContent::Image>(c.value);
  EXPECT_TRUE(has_image);
  // An unknown tool comes back as a result marked as an error, not as an exception; block_on would
  // throw here otherwise.
  auto err = rt.block_on(client->call_tool("no-such-tool", json::Value::object()));
  EXPECT_TRUE(err.is_error);
  rt.block_on(client->close());
}

TEST_F(McpStdio, IdsAndConcurrentCalls) {
  auto recorder = std::make_shared<IdRecorder>(spawn({stdio_fixture_script(), "stdio"}));
  auto client = connect(recorder);
  // Only requests are recorded: initialize took id 1 and the listing id 2. Notifications pass
  // through without being noted.
  EXPECT_EQ(recorder->ids(), (std::vector<std::uint64_t>{1, 2}));
  // Many calls in flight at once, answered in whatever order.
  auto results = rt.block_on([](std::shared_ptr<McpClient> c) -> asio::awaitable<std::vector<std::string>> {
    // The client comes in as a parameter, not a capture: parameters are copied into the
    // coroutine's frame, while captures stay in the lambda object.
    std::vector<async::JoinHandle<CallToolResult>> calls;
    for (int i = 0; i < 32; ++i)
      calls.push_back(async::spawn(c->call_tool("echo", {{"text", std::to_string(i)}})));
    std::vector<std::string> out;
    // Joined in the order of spawning, so out[i] belongs to call i whichever answer came first. An
    // answer matched to the wrong id would show up as a wrong number.
    for (auto& h : calls) {
      auto r = co_await h.join();
      out.push_back(std::get<ToolContent::Text>(r.content.at(0).value).text);
    }
    co_return out;
  }(client));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(results[i], std::to_string(i));
  auto ids = recorder->ids();
  // Two requests from connect() plus 32 calls.
  ASSERT_EQ(ids.size(), 34u);
  // The order in which the calls were sent is not fixed, so the ids are sorted first. They must
  // then be exactly 1 to 34, without a gap or a repeat.
  std::sort(ids.begin(), ids.end());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
}

TEST_F(McpStdio, ServerQuirks) {
  auto client = connect(spawn({stdio_fixture_script(), "stdio"}));
  auto image = rt.block_on(client->call_tool("image", json::Value::object()));
  EXPECT_EQ(std::get<ToolContent::Image>(image.content.at(0).value).mime_type, "image/png");
  // A tool that fails still gives an ordinary result: is_error is set and the reason is in the
  // text.
  auto failed = rt.block_on(client->call_tool("fail", json::Value::object()));
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(text_of(failed), "it broke");
  // A megabyte on stderr must not stall the server.
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("flood_stderr", json::Value::object()))), "flooded");
  // A log notification, then a server request reusing the call's id, come
  // before the answer: neither is taken for it.
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("chatter", json::Value::object()))), "héllo wörld ✓");
  // A plain call at the end shows that the exchange is still in step after the noise above.
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("echo", {{"text", "after"}}))), "after");
}

TEST_F(McpStdio, SlowToolTimesOutAndTheLateAnswerIsDropped) {
  // Two seconds also bound the handshake and the listing, hence the wait for the ready line.
  auto client = connect_when_ready(2);
  EXPECT_EQ(testing::error_of(rt, client->call_tool("slow", {{"ms", 30000}})),
            "MCP request timed out after 2s");
  // A timeout fails only its own call; the connection stays up and the next request gets its own
  // answer.
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("echo", {{"text", "next"}}))), "next");
}

TEST_F(McpStdio, ServerExitingMidCallFailsTheCall) {
  // The transport is kept beside the client because the test needs its pid.
  auto t = spawn_when_ready(10);
  auto client = connect(t);
  EXPECT_EQ(testing::error_of(rt, client->call_tool("exit", json::Value::object())),
            "MCP server 'fx' closed its connection");
  EXPECT_FALSE(client->is_connected());
  EXPECT_TRUE(testing::eventually([&] { return reaped(t->pid()); }));
  // Later calls are told the same, at once.
  EXPECT_EQ(testing::error_of(rt, client->call_tool("echo", {{"text", "x"}})),
            "MCP server 'fx' closed its connection");
  // Closing a connection that has already ended must not throw.
  rt.block_on(client->close());
}

TEST_F(McpStdio, DeadServerIsNoticedAtOnce) {
  // `error` is the expected beginning of the message, not all of it, since one case ends in a
  // process id that differs on each run.
  struct Case {
    std::string what, script, error;
  };
  const Case cases[] = {
      // Before it ever answered: its last stderr lines tell why.
      {"exits at start", "echo 'loading config' >&2; echo 'boom: no token' >&2; exit 1",
       "MCP server 'fx' closed its connection; last stderr lines: loading config | boom: no token"},
      {"closes its stdout", "exec 1>&-; read line; sleep 30", "MCP server 'fx' closed its connection"},
      // What it left behind keeps stdout open; its exit is noticed, and the
      // whole group goes with it.
      {"exits, a child keeps stdout", "sleep 30 & echo \"bg $!\" >&2; read line; exit 0",
       "MCP server 'fx' closed its connection; last stderr lines: bg "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Ten seconds is only an upper bound. The expected text is the closed-connection one, so a
    // server whose death went unnoticed would fail here with a timeout message.
    auto t = sh(c.script, 10);
    McpClient client("fx", t);
    const std::string error = testing::error_of(rt, client.initialize());
    EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    EXPECT_FALSE(t->is_connected());
    EXPECT_TRUE(testing::eventually([&] { return reaped(t->pid()); }));
    if (auto bg = error.find("bg "); bg != std::string::npos) {
      // The script printed the background child's pid after "bg ", so skipping three characters
      // leaves the number: "bg 4711" gives 4711. That child must be gone too, although it was told
      // to sleep for 30 seconds.
      const int left_behind = std::stoi(error.substr(bg + 3));
      EXPECT_TRUE(testing::eventually([&] { return reaped(left_behind); }));
    }
  }
}

// The last answer, still in the pipe when the server exits, is read before
// the connection ends.
TEST_F(McpStdio, AnswerWrittenJustBeforeExitIsDelivered) {
  // 4 << 20 is 4194304, the count given to `head` in the script. That is far more than a Linux
  // pipe holds by default, so the answer has to be read in many pieces, with the exit close behind
  // the last one.
  const std::string text(std::size_t{4} << 20, 'x');
  auto t = sh(
      R"(read line; printf '{"jsonrpc":"2.0","id":1,"result":{"t":"'; head -c 4194304 /dev/zero | tr '\0' x;)"
      R"(printf '"}}\n'; exit 0)",
      10);
  auto r = rt.block_on(t->request(JsonRpcRequest(1, "a")));
  EXPECT_EQ(r.result, (json::Value{{"t", text}}));
  // The connection does end, but only after the answer has been handed over; the exact moment is
  // open, hence the polling.
  EXPECT_TRUE(testing::eventually([&] { return !t->is_connected(); }));
  rt.block_on(t->close());
}

TEST_F(McpStdio, CloseWakesCallsInFlight) {
  auto t = spawn_when_ready(60);
  auto client = connect(t);
  // The executor is passed explicitly because the test body is no coroutine. The tool's 60000 ms
  // match the 60 s deadline, so neither ends the call before close() does.
  auto call = async::spawn(rt.executor(), client->call_tool("slow", {{"ms", 60000}}));
  // Without this wait close() could run before the request reached the server, and the test would
  // no longer cover a call in flight.
  ASSERT_TRUE(stderr_said("slow started"));
  rt.block_on(client->close());
  EXPECT_FALSE(t->is_connected());
  // The two messages differ on purpose of the check: a call cut off by close() reports the closed
  // connection, while one made after it is refused as not connected.
  EXPECT_EQ(testing::error_of(rt, call.join()), "MCP server 'fx' closed its connection");
  EXPECT_TRUE(testing::eventually([&] { return reaped(t->pid()); }));
  EXPECT_EQ(testing::error_of(rt, client->call_tool("echo", {{"text", "x"}})), "Transport not connected");
}

TEST_F(McpStdio, OversizedAnswerFailsItsCall) {
  auto t = spawn_when_ready(10, {"--huge"});
  auto client = connect(t);
  // 16777216 is 16 MiB (16 << 20). The call fails with the size as its reason instead of waiting
  // out the 10 s deadline.
  EXPECT_EQ(testing::error_of(rt, client->call_tool("huge", json::Value::object())),
            "answer too large: more than 16777216 bytes");
  EXPECT_EQ(events_saying("MCP stdout line longer than 16777216 bytes dropped"), 1u);
  // Only the oversized line is lost; the same connection answers the next call.
  EXPECT_EQ(text_of(rt.block_on(client->call_tool("echo", {{"text", "next"}}))), "next");
  rt.block_on(client->close());
  EXPECT_TRUE(testing::eventually([&] { return reaped(t->pid()); }));
}

TEST_F(McpStdio, CloseAndSpawnFailures) {
  auto t = spawn({stdio_fixture_script(), "stdio"});
  rt.block_on(t->close());
  EXPECT_FALSE(t->is_connected());
  // A second close() is harmless: it must return without an error.
  rt.block_on(t->close());
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(1, "tools/list"))), "Transport not connected");
  EXPECT_EQ(testing::error_of(rt, t->notify(JsonRpcNotification("x"))), "Transport not connected");

  auto msg = testing::error_of(
      rt, StdioTransport::spawn_with_timeout("fx", "/nonexistent/mcp-server", {"a", "b"}, {}, 5));
  // rfind with position 0 finds the text only at the very start, so this is a prefix test. What
  // follows the colon is the reason for the failure, which is left open and printed if the check
  // fails.
  EXPECT_EQ(msg.rfind(R"(Failed to spawn MCP server: /nonexistent/mcp-server ["a", "b"]: )", 0), 0u) << msg;
}

TEST_F(McpStdio, LinesAreReadStrictly) {
  // A scripted server: noise, a blank line, an answer wrapped in spaces, and
  // a notification; then output that is not UTF-8 ends the reading.
  auto t = rt.block_on(StdioTransport::spawn_with_timeout(
      "fx", "sh",
      {"-c", R"(read line; printf 'not json\n   \n  {"jsonrpc":"2.0","id":1,"result":{"ok":true}}  \n';)"
             R"(printf '{"jsonrpc":"2.0","method":"notifications/tools/list_changed"}\n';)"
             R"(read line; printf '\377\n{"jsonrpc":"2.0","id":2,"result":{}}\n'; sleep 30)"},
      {}, 1));
  // Neither the line that is not JSON nor the blank one may end the reading, and the spaces around
  // the answer are ignored.
  auto r = rt.block_on(t->request(JsonRpcRequest(1, "a")));
  EXPECT_EQ(r.result, json::Value({{"ok", true}}));
  // The receiver is taken only after the answer has come, when the notification may already have
  // been read; it must still be delivered.
  auto rx = t->notifications();
  auto n = rt.block_on(rx.recv());
  ASSERT_TRUE(n);
  EXPECT_TRUE(std::holds_alternative<McpNotification::ToolsListChanged>(n->value));
  // The reader has ended: so has the connection.
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(2, "b"))),
            "MCP server 'fx' closed its connection");
  // A receiver taken after the end gets an empty result instead of waiting for ever. The script is
  // still in its sleep, so it is the byte \377, which UTF-8 never contains, that ended the reading
  // and not an exit.
  auto second = t->notifications();
  EXPECT_FALSE(rt.block_on(second.recv()));
  rt.block_on(t->close());
}

TEST_F(McpStdio, OverlongLineIsDroppedAndReadingGoesOn) {
  // An overlong line of no one, then one whose id shows at its head; then an
  // answer that fits.
  auto t = sh(R"(read line; head -c 16777300 /dev/zero | tr '\0' x; printf '\n';)"
              R"(printf '{"jsonrpc":"2.0","id":1,"result":{"t":"'; head -c 16777300 /dev/zero | tr '\0' y;)"
              R"(printf '"}}\n'; read line; printf '{"jsonrpc":"2.0","id":2,"result":{}}\n'; sleep 30)",
              10);
  // The filler is 16777300 bytes, 84 over the limit. The first long line names no id and so fails
  // no call; the second starts with id 1, which is enough to fail this one.
  EXPECT_EQ(testing::error_of(rt, t->request(JsonRpcRequest(1, "a"))),
            "answer too large: more than 16777216 bytes");
  // Reading picks up again at the next newline, so the short answer with id 2 is found.
  auto r = rt.block_on(t->request(JsonRpcRequest(2, "b")));
  EXPECT_EQ(r.result, json::Value::object());
  EXPECT_EQ(events_saying("MCP stdout line longer than 16777216 bytes dropped"), 2u);
  rt.block_on(t->close());
}

// A server that reads nothing until told to: the lines queued for it in the
// meantime are written in order, and those whose request timed out or was
// given up are never written.
TEST_F(McpStdio, UnwrittenLinesOfAbandonedRequestsAreWithdrawn) {
  testing::TempDir dir;
  // `go` is the signal file the script waits for; `out` receives, byte for byte, what the server
  // then reads from its stdin.
  const auto go = dir / "go", out = dir / "out";
  auto t = sh(R"(while [ ! -e "$GO" ]; do sleep 0.01; done; cat > "$OUT")", 1,
              {{"GO", go.string()}, {"OUT", out.string()}});
  struct Started {
    async::JoinHandle<JsonRpcResponse> big, timed_out;
    bool given_up;
  };
  // On one strand, so the lines queue in this order.
  auto started = rt.block_on([](std::shared_ptr<StdioTransport> t) -> asio::awaitable<Started> {
    // Spawning on this coroutine's own executor is what puts the requests on one strand.
    auto ex = co_await asio::this_coro::executor;
    // Far more than the pipe holds: it stays half written.
    auto big = async::spawn(
        ex, t->request(JsonRpcRequest(1, "big", json::Value{{"pad", std::string(1 << 20, 'p')}})));
    auto timed_out = async::spawn(ex, t->request(JsonRpcRequest(2, "timed-out")));
    // Giving up comes from outside here: the wrapper drops the request after 1 ms and returns
    // empty, long before the transport's own 1 s deadline.
    auto given_up =
        co_await async::with_timeout(std::chrono::milliseconds(1), t->request(JsonRpcRequest(3, "given-up")));
    co_return Started{std::move(big), std::move(timed_out), !given_up};
  }(t));
  EXPECT_TRUE(started.given_up);
  EXPECT_EQ(testing::error_of(rt, started.timed_out.join()), "MCP request timed out after 1s");
  EXPECT_EQ(testing::error_of(rt, started.big.join()), "MCP request timed out after 1s");

  dir.write("go", "");
  // This line is queued last. Once it shows up in the output, whatever was to be written before it
  // is there too, which makes the two absence checks below meaningful.
  rt.block_on(t->notify(JsonRpcNotification("after")));
  std::string seen;
  EXPECT_TRUE(testing::eventually([&] {
    if (!std::filesystem::exists(out)) return false;
    seen = dir.read("out");
    return seen.find("\"after\"") != std::string::npos;
  }));
  // The big request timed out as well, but part of it was already in the pipe. It has to be
  // finished, or the next line would run into its torn end.
  EXPECT_NE(seen.find("\"big\""), std::string::npos);
  EXPECT_EQ(seen.find("timed-out"), std::string::npos);
  EXPECT_EQ(seen.find("given-up"), std::string::npos);
  rt.block_on(t->close());
  EXPECT_TRUE(testing::eventually([&] { return reaped(t->pid()); }));
}

}  // namespace
}  // namespace nyx::mcp
