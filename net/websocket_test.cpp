/*
 * Tests the WebSocket client end to end against a test HTTP server: message order, concurrent
 * sends, ping replies, closing from either side, cancelled receives, failed connects and handle
 * lifetime. The fixture registers an echo route and a scripted route whose reply depends on the
 * text it is sent. Test bodies are coroutines driven by run_async, which returns only when the
 * io_context has run out of work on both threads. Server statistics are therefore read after it,
 * and where the server may lag behind the client the test first waits for the value.
 */
#include "net/websocket.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_error.hpp"
#include "testing/free_port.hpp"
#include "testing/http_server.hpp"

namespace nyx::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using ::testing::HasSubstr;

// Runs a test body on an io_context with two threads, so the client's strand
// is really shared.
template <class F>
void run_async(F body) {
  asio::io_context ioc;
  std::exception_ptr failure;
  // Spawned before either thread calls run(), which would return at once on a context without
  // work. The coroutine reaches its lambda captures through `body`, a parameter of this function,
  // so they outlive every resumption.
  asio::co_spawn(ioc, body(ioc.get_executor()), [&](std::exception_ptr e) { failure = e; });
  std::thread other([&] { ioc.run(); });
  ioc.run();
  other.join();
  // Rethrown only after the join, when no thread can still be writing `failure`. Without this an
  // exception escaping a test body would go unnoticed, and the EXPECT_THROW around run_async below
  // could not work.
  if (failure) std::rethrow_exception(failure);
}

// Suspends the calling coroutine alone; the io_context threads stay free to run the client's
// background work meanwhile.
asio::awaitable<void> sleep(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

class WebSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.websocket("/echo");
    // Text other than these three gets a default-constructed reply.
    server.websocket("/scripted", [](const std::string& m) {
      testing::WebSocketReply reply;
      if (m == "ping me") {
        reply.messages = {"pinged"};
        reply.ping = true;
      } else if (m == "close please") {
        reply.messages = {"last"};
        reply.close = true;
      } else if (m == "burst") {
        reply.messages = {"1", "2", "3", "4", "5"};
      }
      return reply;
    });
  }

  // GoogleTest builds a new fixture for each test, so session, pong and close-code counts start
  // afresh.
  testing::HttpServer server;
};

TEST_F(WebSocketTest, EchoesMessagesInOrder) {
  std::string big(1 << 20, 'x');
  // One differing byte lets the comparison notice content that arrives shifted, not just a wrong
  // length.
  big[12345] = 'y';
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/echo"));
    for (std::string m : {"one", "", "three"}) co_await ws.send_text(m);
    co_await ws.send_text(big);
    EXPECT_EQ(co_await ws.receive(), "one");
    // An empty message is a value, distinct from the std::nullopt that receive gives once the
    // connection has closed.
    EXPECT_EQ(co_await ws.receive(), "");
    EXPECT_EQ(co_await ws.receive(), "three");
    EXPECT_EQ(co_await ws.receive(), big);
    co_await ws.close();
  });
  auto stats = server.websocket_stats();
  EXPECT_EQ(stats.sessions, 1u);
  EXPECT_EQ(stats.received.size(), 4u);
}

TEST_F(WebSocketTest, ConcurrentSendsAreSerialised) {
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/echo"));
    std::string a(200000, 'a'), b(200000, 'b');
    // The && operator starts both sends and resumes when both are done, so the second begins while
    // the first may still be writing its 200000 bytes.
    co_await (ws.send_text(a) && ws.send_text(b));
    auto first = co_await ws.receive();
    auto second = co_await ws.receive();
    // Whole messages, in either order, never interleaved.
    EXPECT_TRUE((first == a && second == b) || (first == b && second == a));
    co_await ws.close();
  });
}

TEST_F(WebSocketTest, MessagesQueueWhileNobodyReceives) {
  WebSocketOptions options;
  // One message of buffer against a burst of five: the replies get 100 ms to pile up, then the
  // loop checks that none was dropped or reordered.
  options.receive_buffer_messages = 1;
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/scripted"), options);
    co_await ws.send_text("burst");
    co_await sleep(100ms);
    for (std::string expected : {"1", "2", "3", "4", "5"}) EXPECT_EQ(co_await ws.receive(), expected);
    co_await ws.close();
  });
}

TEST_F(WebSocketTest, AnswersPingsWithoutAReceiver) {
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/scripted"));
    co_await ws.send_text("ping me");
    // The ping follows "pinged" at once; nobody calls receive meanwhile.
    co_await sleep(200ms);
    EXPECT_EQ(co_await ws.receive(), "pinged");
    co_await ws.close();
  });
  // The server may count the pong after the client has finished, hence the wait of up to 5 s; the
  // equality below then rules out a second pong.
  EXPECT_TRUE(server.wait_for_websocket_stats([](const auto& s) { return s.pongs >= 1; }, 5s));
  EXPECT_EQ(server.websocket_stats().pongs, 1u);
}

TEST_F(WebSocketTest, ClientClosingHandshake) {
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/echo"));
    co_await ws.send_text("before");
    EXPECT_EQ(co_await ws.receive(), "before");
    // 4001 lies in 4000-4999, the range the WebSocket protocol leaves to applications.
    co_await ws.close(4001, "bye");
    EXPECT_EQ(co_await ws.receive(), std::nullopt);
    // Asked twice on purpose: the end of the stream must be reported again on later calls, without
    // blocking or throwing.
    EXPECT_EQ(co_await ws.receive(), std::nullopt);
    EXPECT_EQ(ws.peer_close_code(), 4001);  // the server echoes our code
    co_await ws.close();                    // again: nothing to do
    // Without the flag, a send that wrongly succeeded would skip the catch block and the test
    // would pass.
    bool threw = false;
    try {
      co_await ws.send_text("after");
    } catch (const WebSocketError& e) {
      threw = true;
      EXPECT_THAT(e.what(), HasSubstr("the connection is closed"));
    }
    EXPECT_TRUE(threw);
  });
  EXPECT_TRUE(server.wait_for_websocket_stats([](const auto& s) { return !s.close_codes.empty(); }, 5s));
  // Exactly one code, although close was called twice.
  EXPECT_EQ(server.websocket_stats().close_codes, std::vector<int>{4001});
}

TEST_F(WebSocketTest, ServerClosingHandshakeEndsReceiveAfterQueuedMessages) {
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/scripted"));
    co_await ws.send_text("close please");
    // Gives the server's close time to arrive before the first receive, so that "last" has to
    // survive in the queue.
    co_await sleep(100ms);
    EXPECT_EQ(co_await ws.receive(), "last");
    EXPECT_EQ(co_await ws.receive(), std::nullopt);
    // 1000 is the protocol's code for a normal closure.
    EXPECT_EQ(ws.peer_close_code(), 1000);
    bool threw = false;
    try {
      co_await ws.send_text("too late");
    } catch (const WebSocketError&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
  });
}

TEST_F(WebSocketTest, CancelledReceiveLosesNothing) {
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/echo"));
    for (int i = 0; i < 5; ++i) {
      // The || operator cancels the loser and returns a variant whose index names the winner. The
      // echo route has nothing to send yet, so the sleep (index 1) must win, cancelling five
      // receives in turn.
      auto r = co_await (ws.receive() || sleep(20ms));
      EXPECT_EQ(r.index(), 1u);
    }
    co_await ws.send_text("still here");
    // A cancelled receive that still took messages would swallow this one, and the sleep would win
    // after 5 s.
    auto r = co_await (ws.receive() || sleep(5s));
    EXPECT_EQ(r.index(), 0u);
    if (r.index() == 0) {
      EXPECT_EQ(std::get<0>(r), "still here");
    }
    co_await ws.close();
  });
}

TEST_F(WebSocketTest, SendsHandshakeHeaders) {
  WebSocketOptions options;
  options.headers = {{"X-Session", "s1"}, {"Origin", "http://127.0.0.1"}};
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/echo?client=1"), options);
    co_await ws.close();
  });
  auto reqs = server.requests();
  // ASSERT, not EXPECT: reqs[0] below needs an element.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/echo?client=1");
  EXPECT_EQ(reqs[0].header("X-Session"), "s1");
  EXPECT_EQ(reqs[0].header("Origin"), "http://127.0.0.1");
  EXPECT_EQ(reqs[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(WebSocketTest, ConnectFailuresAreDescribed) {
  struct Case {
    std::string url;
    std::string message;
  };
  std::string refused = "ws://127.0.0.1:" + std::to_string(testing::free_port()) + "/x";
  // Only the first two cases get as far as the network; the other six are refused for the URL
  // itself, such as port 99999, above the maximum of 65535.
  std::vector<Case> cases = {
      {refused, "Failed to open WebSocket " + refused + ": connection refused"},
      {server.ws_url("/nothing"), "the server answered 404 instead of switching protocols"},
      {"wss://127.0.0.1:1/", "wss:// is not supported"},
      {"http://127.0.0.1:1/", "the scheme must be ws://"},
      {"ws://127.0.0.1:99999/", "bad port"},
      {"ws://:80/", "no host"},
      {"ws://user:secret@127.0.0.1:1/", "Invalid WebSocket URL ws://***@127.0.0.1:1/"},
      {"127.0.0.1:9222", "expected ws://host[:port]/path"},
  };
  for (const auto& c : cases) {
    // Stays empty if connect succeeds, which then fails the message check.
    std::string what;
    run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
      try {
        co_await WebSocket::connect(ex, c.url);
      } catch (const WebSocketError& e) {
        what = e.what();
      }
    });
    EXPECT_THAT(what, HasSubstr(c.message)) << c.url;
    // Checked for every case, though only one URL carries credentials: error text must show them
    // masked as ***.
    EXPECT_THAT(what, ::testing::Not(HasSubstr("secret"))) << c.url;
  }

  WebSocketOptions bad;
  // A CR LF inside a value would end that header line and start another, so connect must refuse
  // it, here with HttpError rather than WebSocketError.
  bad.headers = {{"X-Evil", "a\r\nInjected: 1"}};
  EXPECT_THROW(run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
                 co_await WebSocket::connect(ex, server.ws_url("/echo"), bad);
               }),
               HttpError);
  EXPECT_EQ(server.websocket_stats().sessions, 0u);
}

TEST(WebSocketLifetimeTest, BrokenConnectionFailsReceive) {
  // Held by pointer instead of in the fixture, so the test can destroy the server while the client
  // is connected.
  auto server = std::make_unique<testing::HttpServer>();
  server->websocket("/echo");
  std::string what;
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    WebSocket ws = co_await WebSocket::connect(ex, server->ws_url("/echo"));
    server.reset();  // drops the TCP connection without a close frame
    try {
      co_await ws.receive();
    } catch (const WebSocketError& e) {
      what = e.what();
    }
  });
  EXPECT_THAT(what, HasSubstr("WebSocket connection failed: the connection was lost"));
}

TEST_F(WebSocketTest, OperationsHoldTheConnectionNotTheHandle) {
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    std::optional<WebSocket> ws(co_await WebSocket::connect(ex, server.ws_url("/echo")));
    // An asio awaitable does not start until it is awaited, so all three run after `*ws` has been
    // moved from and destroyed. Each has to hold the connection itself, not a pointer to the
    // handle.
    auto send = ws->send_text("still here");
    auto receive = ws->receive();
    auto close = ws->close();
    // The handle moves and goes before any of them is awaited.
    WebSocket moved = std::move(*ws);
    ws.reset();
    co_await std::move(send);
    EXPECT_EQ(co_await std::move(receive), "still here");
    co_await std::move(close);
  });
  EXPECT_EQ(server.websocket_stats().received, (std::vector<std::string>{"still here"}));
}

TEST(WebSocketLifetimeTest, DroppingTheHandleEndsTheConnection) {
  testing::HttpServer server;
  server.websocket("/echo");
  // run_async returns only once the background reader has ended too.
  run_async([&](asio::any_io_executor ex) -> asio::awaitable<void> {
    {
      // The short sleep lets the echo arrive, so the handle is dropped with a message nobody has
      // read.
      WebSocket ws = co_await WebSocket::connect(ex, server.ws_url("/echo"));
      co_await ws.send_text("unread reply");
      co_await sleep(50ms);
    }
    WebSocket a = co_await WebSocket::connect(ex, server.ws_url("/echo"));
    WebSocket b = co_await WebSocket::connect(ex, server.ws_url("/echo"));
    a = std::move(b);  // the old connection of `a` is dropped
    co_await a.send_text("moved");
    EXPECT_EQ(co_await a.receive(), "moved");
  });
  // Three connects, the scoped one, `a` and `b`; the move opens no further session.
  EXPECT_EQ(server.websocket_stats().sessions, 3u);
}

}  // namespace
}  // namespace nyx::net
