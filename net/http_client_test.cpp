#include "net/http_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/cancellation_token.hpp"
#include "testing/free_port.hpp"
#include "testing/http_server.hpp"
#include "testing/local_proxy.hpp"

namespace nyx::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using testing::Chunk;
using testing::Framing;
using testing::Gate;
using testing::HttpServer;
using testing::Response;

// Two threads run the client's context, as in the runtime.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    for (auto& t : threads_) t = std::thread([this] { ctx_.run(); });
  }
  // Runs until every transfer has wound down, so none is left behind.
  ~HttpClientTest() override {
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  template <class T>
  T run(asio::awaitable<T> op) {
    return asio::co_spawn(ctx_, std::move(op), asio::use_future).get();
  }

  HttpClient client(HttpClientOptions options = {}) {
    return HttpClient(ctx_.get_executor(), std::move(options));
  }

  // Runs `op` and returns the HttpError it throws.
  template <class T>
  HttpError failure(asio::awaitable<T> op) {
    try {
      run(std::move(op));
    } catch (const HttpError& e) {
      return e;
    }
    ADD_FAILURE() << "no HttpError";
    return HttpError(HttpErrorKind::Other, "none");
  }

  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{ctx_.get_executor()};
  std::thread threads_[2];
  HttpServer server_;
};

asio::awaitable<std::vector<std::string>> read_chunks(HttpClient c, HttpRequest request) {
  auto response = co_await c.send_streaming(std::move(request));
  std::vector<std::string> chunks;
  while (auto chunk = co_await response.body.next()) chunks.push_back(std::move(*chunk));
  co_return chunks;
}

std::string joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const auto& c : chunks) all += c;
  return all;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

asio::awaitable<void> cancel_after(async::CancellationToken token, std::chrono::milliseconds d) {
  co_await sleep_for(d);
  token.cancel();
}

// Ends once the server holds `n` requests: what follows is sure to meet the
// exchange under way, however slowly a loaded machine got it there.
asio::awaitable<void> until_received(const testing::HttpServer& server, std::size_t n) {
  while (server.request_count() < n) co_await sleep_for(1ms);
}

asio::awaitable<void> cancel_once_received(const testing::HttpServer& server,
                                           async::CancellationToken token) {
  co_await until_received(server, 1);
  token.cancel();
}

// ------------------------------------------------------------ whole bodies

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReadsTheWholeAnswer) {
  server_.route("POST", "/v1/chat",
                Response::json(201, R"({"ok":true})").header("X-Trace", "a").header("x-trace", "b"));
  HttpClientOptions options;
  options.default_headers.add("User-Agent", "nyx-test");
  options.default_headers.add("X-Default", "from-client");
  auto c = client(options);

  HttpRequest request("POST", server_.url("/v1/chat"), R"({"q":1})");
  request.headers.add("Authorization", "Bearer k");
  request.headers.add("x-default", "from-request");
  request.headers.add("X-Empty", "");
  HttpResponse response = run(c.send(request));

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"ok":true})");
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  EXPECT_EQ(response.headers.get_all("X-TRACE"), (std::vector<std::string>{"a", "b"}));

  ASSERT_EQ(server_.request_count(), 1u);
  const auto seen = server_.requests().front();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/chat");
  EXPECT_EQ(seen.body, R"({"q":1})");
  EXPECT_EQ(seen.header("authorization"), "Bearer k");
  EXPECT_EQ(seen.header("user-agent"), "nyx-test");
  EXPECT_EQ(seen.header("x-default"), "from-request");  // the request's own field wins
  EXPECT_EQ(seen.header("x-empty"), "");
  // Nothing the caller did not ask for: no form content type, no 100-continue wait.
  EXPECT_FALSE(seen.header("content-type").has_value());
  EXPECT_FALSE(seen.header("expect").has_value());
}

TEST_F(HttpClientTest, DotSegmentsOfAPathAreKeptOnlyWhenAsked) {
  // Unrouted: each gets a 404, which is an answer.
  HttpClientOptions as_is;
  as_is.path_as_is = true;
  run(client(as_is).send(HttpRequest("GET", server_.url("/a/./b/../../c?x=/../y"))));
  run(client().send(HttpRequest("GET", server_.url("/a/./b/../../c?x=/../y"))));
  const auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/a/./b/../../c?x=/../y");
  EXPECT_EQ(seen[1].target, "/c?x=/../y");
}

TEST_F(HttpClientTest, MethodsCarryTheirBodies) {
  server_.route("", "/m", Response::text(200, "done"));
  auto c = client();
  struct Case {
    std::string method;
    std::string body;
    std::optional<std::string> content_length;
  };
  const Case cases[] = {
      {"GET", "", std::nullopt}, {"DELETE", "", std::nullopt}, {"PUT", "", "0"}, {"PATCH", "p", "1"},
      {"POST", "", "0"},         {"OPTIONS", "o", "1"},
  };
  // Each as an owned body, then as a shared one, which goes in its place.
  for (const bool shared : {false, true}) {
    for (const auto& k : cases) {
      SCOPED_TRACE(shared ? "shared" : "owned");
      server_.clear_requests();
      HttpRequest request(k.method, server_.url("/m"), shared ? "not sent" : k.body);
      if (shared) request.shared_body = std::make_shared<const std::string>(k.body);
      HttpResponse r = run(c.send(std::move(request)));
      EXPECT_EQ(r.body, "done") << k.method;
      ASSERT_EQ(server_.request_count(), 1u) << k.method;
      const auto seen = server_.requests().front();
      EXPECT_EQ(seen.method, k.method);
      EXPECT_EQ(seen.body, k.body) << k.method;
      EXPECT_EQ(seen.header("content-length"), k.content_length) << k.method;
    }
  }
  HttpResponse head = run(c.send(HttpRequest("HEAD", server_.url("/m"))));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

// Transfers of one client take turns on kept handles: each request gets only
// its own settings, whatever the one before it set.
TEST_F(HttpClientTest, NoRequestInheritsTheSettingsOfTheOneBefore) {
  server_.route("", "/old", Response::text(302, "moved").header("Location", "/new"));
  server_.route("", "/new", Response::text(200, "new place"));
  auto c = client();
  struct Step {
    HttpRequest request;
    std::uint16_t status;
    std::string body;
  };
  HttpRequest with_header("PUT", server_.url("/new"), "x");
  with_header.headers.add("X-Once", "1");
  HttpRequest follow("GET", server_.url("/old"));
  follow.follow_redirects = true;
  const Step steps[] = {
      {HttpRequest("HEAD", server_.url("/new")), 200, ""},
      {HttpRequest("GET", server_.url("/new")), 200, "new place"},  // a body again
      {with_header, 200, "new place"},
      {follow, 200, "new place"},
      {HttpRequest("GET", server_.url("/old")), 302, "moved"},  // not followed
  };
  for (const Step& step : steps) {
    server_.clear_requests();
    HttpResponse r = run(c.send(step.request));
    SCOPED_TRACE(step.request.method + " " + step.request.url);
    EXPECT_EQ(r.status, step.status);
    EXPECT_EQ(r.body, step.body);
    ASSERT_GE(server_.request_count(), 1u);
    const auto seen = server_.requests().front();
    EXPECT_EQ(seen.method, step.request.method);
    EXPECT_EQ(seen.body, step.request.body);
    EXPECT_EQ(seen.header("x-once"), step.request.headers.get("x-once"));
  }
}

TEST_F(HttpClientTest, AnErrorStatusIsAnAnswerNotAFailure) {
  server_.route("POST", "/limited", Response::text(429, "slow down").header("Retry-After", "7"));
  HttpResponse r = run(client().send(HttpRequest("POST", server_.url("/limited"), "{}")));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "slow down");
  EXPECT_EQ(r.headers.get("retry-after"), "7");
}

TEST_F(HttpClientTest, ConnectionsAreReusedWithinOneClientAndItsCopies) {
  server_.route("POST", "/small", Response::text(200, "ok"));
  auto c = client();
  auto copy = c;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(run((i % 2 ? copy : c).send(HttpRequest("POST", server_.url("/small"), "x"))).body, "ok");
  }
  EXPECT_EQ(server_.connection_count(), 1u);

  run(client().send(HttpRequest("POST", server_.url("/small"), "x")));
  EXPECT_EQ(server_.connection_count(), 2u);  // another client, another pool
}

TEST_F(HttpClientTest, RedirectsAreAnswersUnlessTheRequestFollowsThem) {
  server_.route("GET", "/old", Response::text(302, "moved away").header("Location", "/new"));
  server_.route("GET", "/new", Response::text(200, "new place"));
  auto c = client();

  HttpResponse plain = run(c.send(HttpRequest("GET", server_.url("/old"))));
  EXPECT_EQ(plain.status, 302);
  EXPECT_EQ(plain.body, "moved away");
  EXPECT_EQ(plain.headers.get("location"), "/new");

  HttpRequest follow("GET", server_.url("/old"));
  follow.follow_redirects = true;
  HttpResponse followed = run(c.send(follow));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "new place");
  EXPECT_FALSE(followed.headers.contains("location"));

  auto streamed = run(read_chunks(c, follow));
  EXPECT_EQ(joined(streamed), "new place");
}

// ------------------------------------------------------------ streamed bodies

// `data` cut into pieces of `small` and `large` bytes in turn.
std::vector<Chunk> alternating_cuts(const std::string& data, std::size_t small, std::size_t large) {
  std::vector<std::size_t> at;
  for (std::size_t base = 0; base + small + large < data.size(); base += small + large) {
    at.push_back(base + small);
    at.push_back(base + small + large);
  }
  return testing::split_at(data, at);
}

TEST_F(HttpClientTest, StreamedBodySplitAnywhereArrivesWholeAndInOrder) {
  std::string body;
  for (int i = 0; i < 2000; ++i) body += "data: {\"n\":" + std::to_string(i) + ",\"t\":\"h\xC3\xA9llo\"}\n\n";
  struct Case {
    const char* label;
    std::vector<Chunk> chunks;
    Framing framing;
  };
  const Case cases[] = {
      {"one byte pieces", testing::split_every(body.substr(0, 300), 1), Framing::Chunked},
      {"inside a UTF-8 sequence", testing::split_at(body, {1, 2, 37, 38, 39, 40, 5000, body.size() - 1}),
       Framing::Chunked},
      {"odd sizes, with pauses", testing::split_every(body, 4093, 1ms), Framing::Chunked},
      {"content length", testing::split_every(body, 10000), Framing::ContentLength},
      {"until close", testing::split_every(body, 777), Framing::UntilClose},
      {"small and large pieces", alternating_cuts(std::string(1 << 20, 's'), 3000, 13000), Framing::Chunked},
  };
  auto c = client();
  for (const auto& k : cases) {
    std::string expected;
    for (const auto& piece : k.chunks) expected += piece.data;
    Response response = Response::streamed(k.chunks, "text/event-stream");
    response.framing = k.framing;
    server_.route("POST", "/stream", response);

    auto chunks = run(read_chunks(c, HttpRequest("POST", server_.url("/stream"), "{}")));
    EXPECT_EQ(joined(chunks), expected) << k.label;
    EXPECT_FALSE(chunks.empty()) << k.label;
    // The pieces of one read join into a chunk that holds no more memory
    // than a read's worth, however they were split.
    for (const auto& chunk : chunks) ASSERT_LE(chunk.capacity(), std::size_t{16 * 1024}) << k.label;
  }
}

TEST_F(HttpClientTest, StatusAndHeadersArriveBeforeTheBody) {
  auto gate = Gate::make();
  server_.route(
      "GET", "/held",
      Response::streamed({Chunk{"first", 0ms, nullptr}, Chunk{"", 0ms, gate}, Chunk{"second", 0ms, nullptr}})
          .header("X-Id", "42"));
  auto c = client();
  auto response = run(c.send_streaming(HttpRequest("GET", server_.url("/held"))));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("x-id"), "42");
  EXPECT_EQ(run(response.body.next()), "first");
  gate->release();
  EXPECT_EQ(run(response.body.read_all()), "second");
  EXPECT_EQ(run(response.body.next()), std::nullopt);
}

TEST_F(HttpClientTest, ASlowReaderHoldsTheTransferBackAndLosesNothing) {
  const std::string body = [] {
    std::string b;
    for (int i = 0; b.size() < 3'000'000; ++i) b += std::to_string(i) + ",";
    return b;
  }();
  server_.route("GET", "/big", Response::streamed(testing::split_every(body, 64 * 1024)));

  auto read_slowly = [](HttpClient c, std::string url) -> asio::awaitable<std::string> {
    auto response = co_await c.send_streaming(HttpRequest("GET", url));
    std::string all;
    int n = 0;
    while (auto chunk = co_await response.body.next()) {
      all += *chunk;
      if (++n % 20 == 0) co_await sleep_for(5ms);
    }
    co_return all;
  };
  // The transfer goes on once half the buffer is free: the odd and the
  // smallest capacities round that down.
  for (std::size_t capacity : {1, 2, 5}) {
    SCOPED_TRACE(capacity);
    HttpClientOptions options;
    options.stream_buffer_chunks = capacity;
    options.timeout = 60s;  // a transfer left paused fails the run instead of hanging it
    EXPECT_EQ(run(read_slowly(client(options), server_.url("/big"))), body);
  }
}

TEST_F(HttpClientTest, AReaderThatStopsHoldsTheSenderBack) {
  // Far more than the socket buffers and the channel hold together: the
  // server can only finish writing if the client keeps reading.
  server_.route("GET", "/huge",
                Response::streamed(testing::split_every(std::string(64 << 20, 'h'), 1 << 20)));
  HttpClientOptions options;
  options.stream_buffer_chunks = 2;
  auto c = client(options);
  auto read_one_then_stall = [](HttpClient c, std::string url) -> asio::awaitable<void> {
    auto response = co_await c.send_streaming(HttpRequest("GET", url));
    co_await response.body.next();
    co_await sleep_for(500ms);
  };
  run(read_one_then_stall(c, server_.url("/huge")));
  // The stream was dropped while the server was still held back.
  EXPECT_TRUE(server_.wait_for_abandoned(1, 5s));
}

TEST_F(HttpClientTest, DroppingTheStreamAbortsTheTransfer) {
  server_.route("GET", "/endless",
                Response::streamed(testing::split_every(std::string(100'000, 'x'), 10, 20ms)));
  server_.route("GET", "/after", Response::text(200, "still fine"));
  auto c = client();
  auto first_chunk_then_drop = [](HttpClient c, std::string url) -> asio::awaitable<std::string> {
    auto response = co_await c.send_streaming(HttpRequest("GET", url));
    co_return (co_await response.body.next()).value_or("");
  };
  EXPECT_EQ(run(first_chunk_then_drop(c, server_.url("/endless"))), std::string(10, 'x'));
  EXPECT_TRUE(server_.wait_for_abandoned(1, 5s));
  EXPECT_EQ(run(c.send(HttpRequest("GET", server_.url("/after")))).body, "still fine");
}

// A caller whose context is destroyed while a transfer still holds its read:
// the read goes with the context, and the body arriving later is posted
// nowhere.
TEST_F(HttpClientTest, ACallersContextMayEndWhileATransferHoldsItsRead) {
  auto gate = Gate::make();
  server_.route("GET", "/held", Response::streamed({Chunk{"", 0ms, gate}, Chunk{"late", 0ms, nullptr}}));
  auto c = client();
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> reader = alive;
  {
    asio::io_context caller;
    auto work = asio::make_work_guard(caller);
    auto head = std::make_shared<std::promise<void>>();
    auto head_arrived = head->get_future();
    auto read_held = [](HttpClient c, std::string url, std::shared_ptr<std::promise<void>> head,
                        std::shared_ptr<int> alive) -> asio::awaitable<void> {
      auto response = co_await c.send_streaming(HttpRequest("GET", url));
      head->set_value();
      co_await response.body.next();
      ADD_FAILURE() << "the held read completed";
    };
    asio::co_spawn(caller, read_held(c, server_.url("/held"), head, std::move(alive)), asio::detached);
    std::thread runner([&] { caller.run(); });
    head_arrived.get();
    // Runs after the handler that started the read.
    asio::post(caller, [&] { caller.stop(); });
    runner.join();
  }
  EXPECT_TRUE(reader.expired());
  gate->release();
}

// ------------------------------------------------------------ cancellation and time-outs

TEST_F(HttpClientTest, CancellingAWaitForASlowAnswerReturnsPromptly) {
  auto gate = Gate::make();
  Response held = Response::text(200, "late");
  held.hold = gate;
  server_.route("POST", "/slow", held);
  auto c = client();

  auto race = [](HttpClient c, std::string url,
                 const testing::HttpServer* server) -> asio::awaitable<std::size_t> {
    auto result = co_await (c.send(HttpRequest("POST", url, "{}")) || until_received(*server, 1));
    co_return result.index();
  };
  // The answer itself never comes while the gate is shut.
  EXPECT_EQ(run(race(c, server_.url("/slow"), &server_)), 1u);
  EXPECT_TRUE(server_.wait_for_abandoned(1, 5s));
  gate->release();
}

TEST_F(HttpClientTest, ACancelledTokenAbortsTheExchangeAtAnyPoint) {
  auto answer_gate = Gate::make();
  Response held = Response::text(200, "late");
  held.hold = answer_gate;
  server_.route("POST", "/held", held);
  auto body_gate = Gate::make();
  server_.route("GET", "/body",
                Response::streamed(
                    {Chunk{"first", 0ms, nullptr}, Chunk{"", 0ms, body_gate}, Chunk{"never", 0ms, nullptr}}));
  auto c = client();

  // While waiting for the answer.
  async::CancellationToken token;
  HttpRequest request("POST", server_.url("/held"), "{}");
  request.cancel = token;
  asio::co_spawn(ctx_, cancel_once_received(server_, token), asio::detached);
  // The answer never comes while the gate is shut: only the token ends this.
  HttpError e = failure(c.send(request));
  EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
  EXPECT_EQ(std::string(e.what()), "request cancelled");
  EXPECT_TRUE(server_.wait_for_abandoned(1, 5s));

  // While the reader waits inside a streamed body; the parent's cancel
  // reaches the request's child token.
  async::CancellationToken parent;
  HttpRequest streamed("GET", server_.url("/body"));
  streamed.cancel = parent.child_token();
  auto response = run(c.send_streaming(streamed));
  EXPECT_EQ(run(response.body.next()), "first");
  asio::co_spawn(ctx_, cancel_after(parent, 50ms), asio::detached);
  e = failure(response.body.next());
  EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
  EXPECT_TRUE(server_.wait_for_abandoned(2, 5s));

  // Already cancelled: nothing goes out.
  server_.clear_requests();
  e = failure(c.send(request));
  EXPECT_EQ(e.kind(), HttpErrorKind::Cancelled);
  EXPECT_EQ(server_.request_count(), 0u);

  answer_gate->release();
  body_gate->release();
}

TEST_F(HttpClientTest, CancellingAReadLeavesTheStreamUsable) {
  auto gate = Gate::make();
  server_.route(
      "GET", "/held",
      Response::streamed({Chunk{"a", 0ms, nullptr}, Chunk{"", 0ms, gate}, Chunk{"b", 0ms, nullptr}}));
  auto c = client();
  auto response = run(c.send_streaming(HttpRequest("GET", server_.url("/held"))));
  EXPECT_EQ(run(response.body.next()), "a");

  auto timed_read = [](HttpBodyStream* body) -> asio::awaitable<std::size_t> {
    auto r = co_await (body->next() || sleep_for(30ms));
    co_return r.index();
  };
  EXPECT_EQ(run(timed_read(&response.body)), 1u);
  gate->release();
  EXPECT_EQ(run(response.body.read_all()), "b");
}

TEST_F(HttpClientTest, TheWholeRequestTimeOutCutsASlowStreamedBody) {
  auto gate = Gate::make();
  server_.route("GET", "/drip",
                Response::streamed(
                    {Chunk{"dddddddddd", 0ms, nullptr}, Chunk{"", 0ms, gate}, Chunk{"late", 0ms, nullptr}}));
  HttpClientOptions options;
  options.timeout = 60s;
  auto c = client(options);
  HttpRequest request("GET", server_.url("/drip"));
  request.timeout = 1500ms;  // the request's own limit wins

  auto read = [](HttpClient c, HttpRequest r) -> asio::awaitable<std::string> {
    auto response = co_await c.send_streaming(std::move(r));
    std::string got;
    try {
      while (auto chunk = co_await response.body.next()) got += *chunk;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
      co_return got + "|" + e.what();
    }
    co_return got + "|no error";
  };
  EXPECT_EQ(run(read(c, request)), "dddddddddd|body error for url (" + server_.url("/drip") +
                                       "): operation timed out after 1500 ms");
  gate->release();
}

TEST_F(HttpClientTest, ATimeOutBeforeTheAnswerIsASendFailure) {
  auto gate = Gate::make();
  Response held = Response::text(200, "late");
  held.hold = gate;
  server_.route("GET", "/held", held);
  HttpClientOptions options;
  options.timeout = 200ms;
  HttpError e = failure(client(options).send(HttpRequest("GET", server_.url("/held"))));
  EXPECT_EQ(e.kind(), HttpErrorKind::Timeout);
  EXPECT_EQ(std::string(e.what()),
            "error sending request for url (" + server_.url("/held") + "): operation timed out after 200 ms");
  gate->release();
}

// ------------------------------------------------------------ failures

TEST_F(HttpClientTest, ABodyCutMidStreamFailsTheStreamAfterWhatArrived) {
  Response cut = Response::streamed(testing::split_every(std::string(5000, 'c'), 1000));
  cut.cut_after = 2500;
  server_.route("GET", "/cut", cut);
  auto c = client();
  auto read = [](HttpClient c, std::string url) -> asio::awaitable<std::string> {
    auto response = co_await c.send_streaming(HttpRequest("GET", url));
    std::string got;
    try {
      while (auto chunk = co_await response.body.next()) got += *chunk;
    } catch (const HttpError& e) {
      EXPECT_EQ(e.kind(), HttpErrorKind::IncompleteBody) << e.what();
      co_return std::to_string(got.size()) + " " + e.what();
    }
    co_return "no error";
  };
  EXPECT_EQ(run(read(c, server_.url("/cut"))),
            "2500 body error for url (" + server_.url("/cut") +
                "): incomplete message: the connection closed before the body was complete");
}

TEST_F(HttpClientTest, BodiesReadWholeStopAtTheClientsLimit) {
  server_.route("GET", "/fits", Response::streamed(testing::split_every(std::string(1000, 'f'), 300)));
  server_.route("GET", "/over", Response::streamed(testing::split_every(std::string(1001, 'o'), 300)));
  HttpClientOptions options;
  options.max_body_bytes = 1000;
  auto c = client(options);
  EXPECT_EQ(run(c.send(HttpRequest("GET", server_.url("/fits")))).body.size(), 1000u);
  const std::string refused =
      "response body too large for url (" + server_.url("/over") + "): more than 1000 bytes";
  HttpError e = failure(c.send(HttpRequest("GET", server_.url("/over"))));
  EXPECT_EQ(e.kind(), HttpErrorKind::BodyTooLarge);
  EXPECT_EQ(std::string(e.what()), refused);
  auto read_all = [](HttpClient c, std::string url) -> asio::awaitable<std::string> {
    auto response = co_await c.send_streaming(HttpRequest("GET", url));
    co_return co_await response.body.read_all();
  };
  e = failure(read_all(c, server_.url("/over")));
  EXPECT_EQ(e.kind(), HttpErrorKind::BodyTooLarge);
  EXPECT_EQ(std::string(e.what()), refused);
  // Read chunk by chunk, a body has no such limit.
  EXPECT_EQ(joined(run(read_chunks(c, HttpRequest("GET", server_.url("/over"))))).size(), 1001u);
}

TEST_F(HttpClientTest, ARefusedConnectionHasItsOwnMessage) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/x";
  HttpError e = failure(client().send(HttpRequest("GET", url)));
  EXPECT_EQ(e.kind(), HttpErrorKind::Connect);
  EXPECT_EQ(std::string(e.what()), "error sending request for url (" + url + "): connection refused");
}

TEST_F(HttpClientTest, BadRequestsAreRefusedBeforeAnythingIsSent) {
  server_.route("", "/x", Response::text(200, "should not be reached"));
  auto c = client();
  auto with_header = [&](std::string name, std::string value) {
    HttpRequest r("POST", server_.url("/x"), "{}");
    r.headers.add(std::move(name), std::move(value));
    return r;
  };
  struct Case {
    const char* label;
    HttpRequest request;
    std::string message;
  };
  const Case cases[] = {
      {"CR LF in a value", with_header("X-Note", "a\r\nX-Injected: 1"),
       "invalid value for header \"X-Note\": it contains CR, LF or NUL"},
      {"LF in a value", with_header("X-Note", "a\nb"),
       "invalid value for header \"X-Note\": it contains CR, LF or NUL"},
      {"name with a blank", with_header("X Note", "v"), "invalid header name \"X Note\""},
      {"method", HttpRequest("GE T", server_.url("/x")), "invalid HTTP method \"GE T\""},
      {"scheme", HttpRequest("GET", "ftp://127.0.0.1/x"),
       "invalid URL \"ftp://127.0.0.1/x\": the scheme is not http or https"},
      {"relative", HttpRequest("GET", "/x"), "invalid URL \"/x\": not an absolute http or https URL"},
      {"blank inside", HttpRequest("GET", server_.url("/x y")),
       "invalid URL \"" + server_.url("/x y") + "\": it contains blanks or control characters"},
  };
  for (const auto& k : cases) {
    HttpError e = failure(c.send(k.request));
    EXPECT_EQ(e.kind(), HttpErrorKind::InvalidRequest) << k.label;
    EXPECT_EQ(std::string(e.what()), k.message) << k.label;
  }
  EXPECT_EQ(server_.request_count(), 0u);

  HttpClientOptions bad_default;
  bad_default.default_headers.add("X-Default", "a\rb");
  EXPECT_THROW(client(bad_default), HttpError);
}

// A method longer than curl takes (8,000,000 bytes) passes the checks made
// here and is refused while the transfer is set up; the handle goes back
// clean (and nothing it held leaks), so the client's next request on it goes
// out as its own.
TEST_F(HttpClientTest, ARequestCurlRefusesLeavesItsClientWorking) {
  server_.route("", "/x", Response::text(200, "ok"));
  auto c = client();
  HttpError e = failure(c.send(HttpRequest(std::string(8'000'001, 'X'), server_.url("/x"))));
  EXPECT_EQ(e.kind(), HttpErrorKind::InvalidRequest);
  EXPECT_EQ(std::string(e.what()), "the HTTP library refused the request settings for " + server_.url("/x"));
  EXPECT_EQ(server_.request_count(), 0u);

  HttpResponse r = run(c.send(HttpRequest("GET", server_.url("/x"))));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok");
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_EQ(server_.requests().front().method, "GET");
}

TEST_F(HttpClientTest, ASelfSignedCertificateFailsVerification) {
  HttpServer tls_server(HttpServer::Options{.tls = true});
  tls_server.route("GET", "/secure", Response::text(200, "secret"));
  const std::string url = tls_server.url("/secure");
  HttpError e = failure(client().send(HttpRequest("GET", url)));
  EXPECT_EQ(e.kind(), HttpErrorKind::Tls);
  EXPECT_EQ(std::string(e.what()), "error sending request for url (" + url +
                                       "): tls handshake failed: certificate verification failed "
                                       "(self-signed certificate)");
  EXPECT_EQ(tls_server.request_count(), 0u);
}

// ------------------------------------------------------------ proxies

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(HttpClientTest, TheCallersProxyIsUsedAndTheEnvironmentIsNot) {
  testing::LocalProxy proxy;
  server_.route("POST", "/via", Response::text(200, "proxied"));
  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::free_port());
  // Neither these nor an exemption list may steer the client.
  ScopedEnv http_proxy("http_proxy", dead.c_str());
  ScopedEnv https_proxy("HTTPS_PROXY", dead.c_str());
  ScopedEnv all_proxy("ALL_PROXY", dead.c_str());
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1,localhost");

  HttpClientOptions options;
  options.proxy.http = proxy.url();
  EXPECT_EQ(run(client(options).send(HttpRequest("POST", server_.url("/via"), "{}"))).body, "proxied");
  ASSERT_EQ(server_.request_count(), 1u);
  const auto via = server_.requests().front().header("via");
  ASSERT_TRUE(via.has_value());
  EXPECT_NE(via->find("tinyproxy"), std::string::npos);

  server_.clear_requests();
  EXPECT_EQ(run(client().send(HttpRequest("POST", server_.url("/via"), "{}"))).body, "proxied");
  ASSERT_EQ(server_.request_count(), 1u);
  EXPECT_FALSE(server_.requests().front().header("via").has_value());  // direct
}

TEST_F(HttpClientTest, HttpsRequestsTakeTheHttpsProxyThroughATunnel) {
  testing::LocalProxy proxy;
  HttpServer tls_server(HttpServer::Options{.tls = true});
  HttpClientOptions options;
  options.proxy.https = proxy.url();
  // The tunnel is made; the self-signed peer behind it is still refused.
  HttpError e = failure(client(options).send(HttpRequest("GET", tls_server.url("/x"))));
  EXPECT_EQ(e.kind(), HttpErrorKind::Tls) << e.what();
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();
}

TEST_F(HttpClientTest, ProxyCredentialsWorkAndNeverShowInErrors) {
  testing::LocalProxy proxy(testing::LocalProxy::Options{.basic_auth = std::make_pair("agent", "s3cret")});
  server_.route("GET", "/auth", Response::text(200, "through"));
  const std::string with_credentials = "http://agent:s3cret@127.0.0.1:" + std::to_string(proxy.port());

  HttpClientOptions good;
  good.proxy.http = with_credentials;
  EXPECT_EQ(run(client(good).send(HttpRequest("GET", server_.url("/auth")))).body, "through");

  HttpClientOptions wrong;
  wrong.proxy.http = "http://agent:wrong@127.0.0.1:" + std::to_string(proxy.port());
  // The proxy's refusal is an answer like any other (tinyproxy says 401).
  EXPECT_EQ(run(client(wrong).send(HttpRequest("GET", server_.url("/auth")))).status, 401);

  const auto port = testing::free_port();
  HttpClientOptions dead;
  dead.proxy.http = "http://agent:s3cret@127.0.0.1:" + std::to_string(port);
  HttpError e = failure(client(dead).send(HttpRequest("GET", server_.url("/auth"))));
  EXPECT_EQ(e.kind(), HttpErrorKind::Proxy);
  EXPECT_EQ(std::string(e.what()), "error sending request for url (" + server_.url("/auth") +
                                       "): proxy error: could not connect to proxy http://***@127.0.0.1:" +
                                       std::to_string(port) + ": connection refused");

  HttpClientOptions invalid;
  invalid.proxy.https = "http://agent:s3cret@127.0.0.1:notaport";
  try {
    client(invalid);
    ADD_FAILURE() << "accepted";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.kind(), HttpErrorKind::InvalidProxy);
    EXPECT_EQ(std::string(e.what()), "invalid proxy URL \"http://***@127.0.0.1:notaport\": bad port number");
  }
}

}  // namespace
}  // namespace nyx::net
