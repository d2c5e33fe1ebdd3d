/*
 * Drives HttpServer over real loopback connections and checks what it writes, when it writes it
 * and what it records. The usual path is to start a server, script a route, send a request through
 * RawClient and compare the bytes read back; the tests on connection reuse, response sequences,
 * handlers, interim answers and TLS run the curl program instead. A route is set before the
 * request that needs it, and server-side records are read once an answer or a waited-for counter
 * shows that the request has been handled. No server is shared between tests, so connection and
 * request counts do not carry over.
 */
#include "testing/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A bare TCP client, so the tests see the exact bytes and the moments they
// arrive.
class RawClient {
 public:
  // Connects at once. A failed connect is reported with ADD_FAILURE because the fatal ASSERT
  // macros return from the function and cannot be used in a constructor; the test therefore runs
  // on after the report.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      ADD_FAILURE() << "connect failed";
  }
  ~RawClient() { close(); }

  // Can be called twice: fd_ is set to -1 after the first call, so the destructor cannot close a
  // descriptor number that has since been given to something else.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void send(std::string_view data) {
    while (!data.empty()) {
      // send may take just part of the data, hence the loop over the rest. MSG_NOSIGNAL turns a
      // write to a closed connection into an error return; without it SIGPIPE would end the whole
      // test process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      // A failed ASSERT returns from this method alone, so the calling test still goes on to its
      // next line.
      ASSERT_GT(n, 0);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // One read; empty on time-out, `closed` set on EOF.
  std::string read_some(std::chrono::milliseconds timeout = 5s) {
    pollfd p{fd_, POLLIN, 0};
    // Zero means time-out and a negative value means poll failed. Both give an empty string and
    // leave `closed` as it was, so an empty result alone does not prove that the server hung up.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // Zero is an orderly end of stream and a negative value an error such as a reset; both count
    // as closed.
    if (n <= 0) {
      closed = true;
      return {};
    }
    return std::string(buf, static_cast<std::size_t>(n));
  }

  // Everything until the server closes.
  std::string read_all(std::chrono::milliseconds timeout = 5s) {
    std::string out;
    // The wait is cut into reads of 100 ms so that the deadline is checked often; the call can
    // overrun it by about one such slice. On time-out the bytes so far are returned with `closed`
    // still false, which is why callers check that flag as well.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed && std::chrono::steady_clock::now() < deadline) out += read_some(100ms);
    return out;
  }

  // Reads until `out` ends with `suffix`.
  std::string read_until(std::string_view suffix, std::chrono::milliseconds timeout = 5s) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The size test comes first because out.size() - suffix.size() is unsigned and would wrap
    // around while `out` is still short. The suffix has to be the very end of what was read: if
    // further bytes arrive in the same read, the loop goes on until close or deadline.
    while (
        !closed && std::chrono::steady_clock::now() < deadline &&
        (out.size() < suffix.size() || out.compare(out.size() - suffix.size(), suffix.size(), suffix) != 0)) {
      out += read_some(100ms);
    }
    return out;
  }

  // Set by read_some alone and not reset. It tells of the server's end of the connection, so the
  // client's own close() leaves it unchanged.
  bool closed = false;

 private:
  int fd_ = -1;
};

// Each line in `extra_headers` must bring its own CRLF, since the last CRLF added here is the
// blank line that ends the head.
std::string get(std::string_view path, std::string_view extra_headers = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra_headers) + "\r\n";
}

// Cuts at the first blank line, so blank lines inside an event stream stay in the body. Chunk
// sizes are kept too, as no framing is decoded. Without a complete head the result is empty.
std::string body_of(const std::string& wire) {
  auto p = wire.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : wire.substr(p + 4);
}

TEST(HttpServerTest, ScriptedRoutesMatchMethodAndPath) {
  HttpServer server;
  server.route("GET", "/hello", Response::text(200, "hi there").header("X-Test", "1"));
  // An empty method stands for a route open to other methods: PUT gets 201 from it, while POST
  // gets 202 from the exact route, although that one is added later.
  server.route("", "/any", Response::text(201, "any method"));
  server.route("POST", "/any", Response::text(202, "post wins"));

  struct Case {
    std::string request;
    std::string status_line;
    std::string body;
  };
  std::vector<Case> cases = {
      {get("/hello"), "HTTP/1.1 200 OK", "hi there"},
      {get("/hello?x=1"), "HTTP/1.1 200 OK", "hi there"},
      {"DELETE /hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found", "no route for DELETE /hello"},
      {get("/missing"), "HTTP/1.1 404 Not Found", "no route for GET /missing"},
      {"PUT /any HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 201 Created", "any method"},
      {"POST /any HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 202 Accepted", "post wins"},
  };
  // A fresh connection for each case keeps one answer's bytes out of the next. The expected body
  // doubles as the mark at which reading stops, so a wrong answer costs the full time-out before
  // the comparison fails.
  for (const auto& c : cases) {
    RawClient client(server.port());
    client.send(c.request + "");
    std::string wire = client.read_until(c.body);
    EXPECT_THAT(wire, StartsWith(c.status_line + "\r\n")) << c.request;
    EXPECT_EQ(body_of(wire), c.body) << c.request;
  }
}

// A HEAD is answered with the head alone, framed as a GET's would be; the next
// answer on the connection follows it at once.
TEST(HttpServerTest, HeadIsAnsweredWithoutABody) {
  HttpServer server;
  server.route("", "/whole", Response::text(200, "hello"));
  server.route("", "/streamed", Response::streamed({Chunk{"piece"}}));
  for (const auto& [path, framing] : {std::pair{"/whole", "Content-Length: 5\r\n"},
                                      std::pair{"/streamed", "Transfer-Encoding: chunked\r\n"}}) {
    // Both requests use this one connection. Body bytes wrongly sent after the HEAD would either
    // spoil the suffix match below or stand before the next status line, and so fail a StartsWith
    // check.
    RawClient client(server.port());
    client.send(std::string("HEAD ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string head = client.read_until("\r\n\r\n");
    EXPECT_THAT(head, StartsWith("HTTP/1.1 200 OK\r\n")) << path;
    EXPECT_THAT(head, HasSubstr(framing)) << path;
    client.send(get(path));
    // The end mark depends on the framing: the fixed-length answer ends with its text, the chunked
    // one with the zero-size chunk.
    const std::string next = client.read_until(std::string(path) == "/whole" ? "hello" : "0\r\n\r\n");
    EXPECT_THAT(next, StartsWith("HTTP/1.1 200 OK\r\n")) << path;
  }
}

TEST(HttpServerTest, ResponseCarriesHeadersAndContentLength) {
  HttpServer server;
  server.route("GET", "/h", Response::json(200, "{}").header("X-Request-Id", "abc"));
  RawClient client(server.port());
  client.send(get("/h"));
  std::string wire = client.read_until("{}");
  // Compares the whole answer, so an additional header or a changed order fails too: Content-Type
  // first, then the header added by the route, then the length, 2 for the two bytes of the body.
  EXPECT_EQ(wire,
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Request-Id: abc\r\nContent-Length: "
            "2\r\n\r\n{}");
}

// The wire form of each framing, piece boundaries visible in the chunk sizes.
TEST(HttpServerTest, FramingOfStreamedBodies) {
  struct Case {
    const char* name;
    Framing framing;
    std::string expected_tail;
    bool closes;
  };
  std::vector<Case> cases = {
      {"chunked", Framing::Chunked,
       "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1\r\nd\r\n5\r\nefghi\r\n0\r\n\r\n", false},
      {"content-length", Framing::ContentLength, "Content-Length: 9\r\n\r\nabcdefghi", false},
      {"until-close", Framing::UntilClose, "Connection: close\r\n\r\nabcdefghi", true},
  };
  for (const auto& c : cases) {
    HttpServer server;
    // Cuts at offsets 3 and 4 give "abc", "d" and "efghi", which show up as chunk sizes 3, 1 and
    // 5. The other two framings write the same nine bytes with no trace of the cuts.
    Response r = Response::streamed(split_at("abcdefghi", {3, 4}), "text/plain");
    r.framing = c.framing;
    server.route("GET", "/s", r);
    RawClient client(server.port());
    client.send(get("/s"));
    // A body framed by closing has no end mark, so the client must read to the end of the stream.
    // For the other two the expected tail is the mark, and `closed` must still be false when it
    // has arrived.
    std::string wire = c.closes ? client.read_all() : client.read_until(c.expected_tail);
    EXPECT_EQ(wire, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + c.expected_tail) << c.name;
    EXPECT_EQ(client.closed, c.closes) << c.name;
  }
}

TEST(HttpServerTest, SplitHelpers) {
  auto texts = [](const std::vector<Chunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.data);
    return out;
  };
  // Offsets that would make an empty piece are dropped: 0, the second 2, and 99, which lies past
  // the end. What remains are the ranges 0-2, 2-5 and 5-6.
  EXPECT_EQ(texts(split_at("abcdef", {0, 2, 2, 5, 99})), (std::vector<std::string>{"ab", "cde", "f"}));
  EXPECT_EQ(texts(split_at("abc", {})), (std::vector<std::string>{"abc"}));
  EXPECT_EQ(texts(split_every("abcdefg", 3)), (std::vector<std::string>{"abc", "def", "g"}));
  // Empty input gives no chunks at all, not one empty chunk. A piece size of zero could not
  // advance through the text and is refused with an exception.
  EXPECT_TRUE(split_every("", 3).empty());
  EXPECT_THROW(split_every("abc", 0), std::exception);
}

TEST(HttpServerTest, DelaysSeparatePiecesInTime) {
  HttpServer server;
  // A piece's delay is waited out before that piece is written, so "first" leaves at once and
  // "second" 300 ms later.
  server.route("GET", "/slow", Response::streamed({{"first", 0ms, nullptr}, {"second", 300ms, nullptr}}));
  RawClient client(server.port());
  client.send(get("/slow"));
  std::string head_and_first = client.read_until("5\r\nfirst\r\n");
  ASSERT_THAT(head_and_first, HasSubstr("5\r\nfirst\r\n"));
  // The clock starts once the first piece has been read, when part of the 300 ms may already be
  // gone; the check below therefore asks for 250 ms.
  auto start = std::chrono::steady_clock::now();
  // Nothing more comes during the delay.
  EXPECT_EQ(client.read_some(100ms), "");
  std::string rest = client.read_until("0\r\n\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  EXPECT_EQ(rest, "6\r\nsecond\r\n0\r\n\r\n");
}

TEST(HttpServerTest, SseEventsOnePerChunk) {
  HttpServer server;
  server.route("POST", "/v1/stream",
               Response::sse({{"message_start", "{\"a\":1}", "", std::nullopt},
                              {"", "line one\nline two", "7", 1500},
                              {"", "[DONE]", "", std::nullopt}}));
  RawClient client(server.port());
  client.send("POST /v1/stream HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}");
  std::string wire = client.read_until("0\r\n\r\n");
  EXPECT_THAT(wire, HasSubstr("Content-Type: text/event-stream\r\n"));
  // Empty event names, empty ids and absent retry values leave no line behind. The second event
  // shows the field order id, retry, data, and that a line break in the data starts another data
  // line.
  std::string first = "event: message_start\ndata: {\"a\":1}\n\n";
  std::string second = "id: 7\nretry: 1500\ndata: line one\ndata: line two\n\n";
  std::string third = "data: [DONE]\n\n";
  // Builds the expected chunk with its size in hexadecimal, as chunked coding requires: the third
  // event has 14 bytes, so its size line is "e".
  auto chunk = [](const std::string& s) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", s.size());
    return std::string(size) + "\r\n" + s + "\r\n";
  };
  EXPECT_EQ(body_of(wire), chunk(first) + chunk(second) + chunk(third) + "0\r\n\r\n");
}

TEST(HttpServerTest, SseRawKeepsGivenBoundaries) {
  HttpServer server;
  // The cuts fall inside a field value and between the two line breaks that end an event, the
  // awkward places for a stream parser. The pieces have 9, 3 and 10 bytes, hence the sizes 9, 3
  // and a.
  server.route("GET", "/e", Response::sse_raw({"data: hel", "lo\n", "\ndata: x\n\n"}));
  RawClient client(server.port());
  client.send(get("/e"));
  std::string wire = client.read_until("0\r\n\r\n");
  EXPECT_EQ(body_of(wire), "9\r\ndata: hel\r\n3\r\nlo\n\r\na\r\n\ndata: x\n\n\r\n0\r\n\r\n");
}

TEST(HttpServerTest, CutClosesMidBody) {
  struct Case {
    const char* name;
    Framing framing;
    std::size_t cut;
    std::string body_before_close;
  };
  std::vector<Case> cases = {
      {"content-length mid-piece", Framing::ContentLength, 5, "hello"},
      {"content-length at boundary", Framing::ContentLength, 4, "hell"},
      {"chunked mid-piece", Framing::Chunked, 6, "4\r\nhell\r\n7\r\no "},
      {"chunked piece complete", Framing::Chunked, 4, "4\r\nhell\r\n"},
      {"before any body", Framing::ContentLength, 0, ""},
  };
  for (const auto& c : cases) {
    HttpServer server;
    // The pieces are "hell" and "o world". `cut_after` counts body bytes without chunk framing:
    // with 6, the first chunk goes out whole, then the second announces its full size 7 but
    // delivers just "o ". With 4, the first chunk is completed and neither a second size line nor
    // the closing zero chunk follows.
    Response r = Response::streamed(split_at("hello world", {4}));
    r.framing = c.framing;
    r.cut_after = c.cut;
    server.route("GET", "/cut", r);
    RawClient client(server.port());
    client.send(get("/cut"));
    std::string wire = client.read_all();
    // Tells a real close from read_all merely reaching its deadline with the same bytes in hand.
    EXPECT_TRUE(client.closed) << c.name;
    EXPECT_EQ(body_of(wire), c.body_before_close) << c.name;
  }
}

TEST(HttpServerTest, HoldBeforeHeadersUntilReleased) {
  HttpServer server;
  auto gate = Gate::make();
  Response r = Response::text(200, "done");
  r.hold = gate;
  server.route("GET", "/held", r);
  RawClient client(server.port());
  client.send(get("/held"));
  // Waiting for the request to be recorded first makes the silence below meaningful: it comes from
  // the gate, not from a request still on its way. It also shows that recording happens before the
  // hold.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  EXPECT_EQ(client.read_some(150ms), "");
  gate->release();
  EXPECT_EQ(body_of(client.read_until("done")), "done");
}

TEST(HttpServerTest, HoldMidStreamUntilReleased) {
  HttpServer server;
  auto gate = Gate::make();
  // The middle piece carries a gate and no data. It pauses the stream without writing a chunk,
  // which matters because a chunk of size zero would end the body.
  server.route("GET", "/held",
               Response::streamed({{"a", 0ms, nullptr}, {"", 0ms, gate}, {"b", 0ms, nullptr}}));
  RawClient client(server.port());
  client.send(get("/held"));
  EXPECT_THAT(client.read_until("1\r\na\r\n"), HasSubstr("1\r\na\r\n"));
  EXPECT_EQ(client.read_some(150ms), "");
  gate->release();
  EXPECT_EQ(client.read_until("0\r\n\r\n"), "1\r\nb\r\n0\r\n\r\n");
}

TEST(HttpServerTest, ClientLeavingDuringHoldOrDelayIsCountedAsAbandoned) {
  HttpServer server;
  auto gate = Gate::make();
  Response held = Response::text(200, "never");
  held.hold = gate;
  server.route("GET", "/held", held);
  // The 60 s delay far exceeds the 5 s wait below, so the count can rise in time only if the
  // server notices the lost client during the delay.
  server.route("GET", "/slow", Response::streamed({{"a", 0ms, nullptr}, {"b", 60s, nullptr}}));
  {
    RawClient client(server.port());
    client.send(get("/held"));
    // Makes sure the server has the request before the client's destructor closes the socket at
    // the end of this block.
    ASSERT_TRUE(server.wait_for_requests(1, 5s));
  }
  EXPECT_TRUE(server.wait_for_abandoned(1, 5s));
  {
    RawClient client(server.port());
    client.send(get("/slow"));
    client.read_until("1\r\na\r\n");
  }
  // The count is cumulative: one for the held request and one for the slow stream.
  EXPECT_TRUE(server.wait_for_abandoned(2, 5s));
  // Confirms that the held request ended because the client left and not because the gate opened.
  EXPECT_FALSE(gate->released());
}

TEST(HttpServerTest, ShutdownWithHeldResponseDoesNotHang) {
  // Held by pointer so that the server can be destroyed midway, while the client is connected and
  // a response is waiting on a gate that is not released.
  auto server = std::make_unique<HttpServer>();
  Response held = Response::text(200, "never");
  held.hold = Gate::make();
  server->route("GET", "/held", held);
  RawClient client(server->port());
  client.send(get("/held"));
  ASSERT_TRUE(server->wait_for_requests(1, 5s));
  server.reset();
  // The text read is of no interest; the call is there to let `closed` be set.
  client.read_all(2s);
  EXPECT_TRUE(client.closed);
}

TEST(HttpServerTest, RecordsRequests) {
  HttpServer server;
  server.route("POST", "/v1/chat", Response::json(200, "{}"));
  RawClient client(server.port());
  client.send(
      "POST /v1/chat?stream=true HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer k\r\nX-Custom: a b\r\n"
      "Content-Length: 11\r\n\r\n{\"q\":\"hi\"}\n");
  client.read_until("{}");
  // Read after the answer has arrived, so the request is complete in the record. `target` keeps
  // the query while `path`, which the route matched, drops it. Header names are looked up without
  // regard to case, and a missing one gives nullopt instead of an empty string. Connections are
  // numbered from 1.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/chat?stream=true");
  EXPECT_EQ(reqs[0].path, "/v1/chat");
  EXPECT_EQ(reqs[0].body, "{\"q\":\"hi\"}\n");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer k");
  EXPECT_EQ(reqs[0].header("X-CUSTOM"), "a b");
  EXPECT_EQ(reqs[0].header("missing"), std::nullopt);
  EXPECT_EQ(reqs[0].connection, 1u);
  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpServerTest, ChunkedRequestBodyIsRecordedWhole) {
  HttpServer server;
  server.route("PUT", "/up", Response::text(200, "ok"));
  RawClient client(server.port());
  client.send(
      "PUT /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  client.read_until("ok");
  ASSERT_EQ(server.request_count(), 1u);
  // The chunks "abc" and "de" are joined, with their size lines and the end chunk removed.
  EXPECT_EQ(server.requests()[0].body, "abcde");
}

TEST(HttpServerTest, KeepAliveReusesOneConnection) {
  HttpServer server;
  server.route("GET", "/a", Response::text(200, "A"));
  server.route("GET", "/b", Response::text(200, "B"));
  // One curl run with several URLs keeps its connection open between them if the server allows it,
  // so three requests share connection 1.
  CommandResult r = run_command({"curl", "-sS", server.url("/a"), server.url("/b"), server.url("/a")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ABA");
  EXPECT_EQ(server.connection_count(), 1u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& req : reqs) EXPECT_EQ(req.connection, 1u);

  // Connection: close in the response forces a new connection per request.
  Response closing = Response::text(200, "C");
  closing.close = true;
  server.route("GET", "/c", closing);
  r = run_command({"curl", "-sS", server.url("/c"), server.url("/c")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "CC");
  // The first run used one connection, and the second needed one for each of its two requests: 1 +
  // 2 = 3.
  EXPECT_EQ(server.connection_count(), 3u);
}

TEST(HttpServerTest, SequenceAnswersInTurnThenRepeatsTheLast) {
  HttpServer server;
  server.route_sequence("POST", "/v1/messages",
                        {Response::json(429, "{\"error\":\"slow down\"}").header("Retry-After", "2"),
                         Response::json(200, "{\"ok\":true}")});
  std::vector<std::string> statuses;
  for (int i = 0; i < 3; ++i) {
    // Each pass is a new curl process with a new connection, so the position in the sequence
    // belongs to the route and not to the connection. The -d option makes the request a POST.
    CommandResult r =
        run_command({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code} %header{retry-after}", "-d", "{}",
                     server.url("/v1/messages")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    statuses.push_back(r.out);
  }
  // The third request gets the last answer again. The space after 200 stays because the format has
  // it before the Retry-After value, which is empty there.
  EXPECT_EQ(statuses, (std::vector<std::string>{"429 2", "200 ", "200 "}));
  // An empty sequence has no last answer to repeat and is refused when the route is set.
  EXPECT_THROW(server.route_sequence("GET", "/x", {}), std::exception);
}

TEST(HttpServerTest, HandlerAnswersDynamically) {
  HttpServer server;
  // An exception from the handler does not end the server: it becomes a 500 whose body is "handler
  // failed: " and the exception's message. The handler sees the request with its body already
  // read.
  server.route("POST", "/echo", Handler([](const RecordedRequest& req) {
                 if (req.body == "boom") throw std::runtime_error("bad input");
                 return Response::text(200, "got " + req.body);
               }));
  CommandResult ok = run_command({"curl", "-sS", "-d", "abc", server.url("/echo")});
  EXPECT_EQ(ok.out, "got abc");
  CommandResult failed =
      run_command({"curl", "-sS", "-w", " %{http_code}", "-d", "boom", server.url("/echo")});
  EXPECT_EQ(failed.out, "handler failed: bad input 500");
}

TEST(HttpServerTest, AnswersExpectContinue) {
  HttpServer server;
  // Answers with the body's size, which proves that the upload came through whole without sending
  // 200000 bytes back.
  server.route("POST", "/big", Handler([](const RecordedRequest& req) {
                 return Response::text(200, std::to_string(req.body.size()));
               }));
  std::string body(200000, 'x');
  TempDir dir;
  auto file = dir.write("body", body);
  // curl waits a whole second for "100 Continue" before sending anyway; the
  // limit below would fail without the interim answer.
  CommandResult r = run_command({"curl", "-sS", "--expect100-timeout", "30", "-H", "Expect: 100-continue",
                                 "--data-binary", "@" + file.string(), "-m", "20", server.url("/big")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "200000");
}

TEST(HttpServerTest, TlsServesSelfSignedCertificate) {
  HttpServer server(HttpServer::Options{.tls = true});
  server.route("GET", "/secure", Response::text(200, "secret"));
  EXPECT_THAT(server.url("/secure"), StartsWith("https://127.0.0.1:"));
  EXPECT_THAT(server.certificate_pem(), StartsWith("-----BEGIN CERTIFICATE-----"));

  CommandResult refused = run_command({"curl", "-sS", server.url("/secure")});
  EXPECT_EQ(refused.exit_code, 60) << refused.err;  // peer certificate cannot be authenticated

  TempDir dir;
  auto ca = dir.write("ca.pem", server.certificate_pem());
  CommandResult trusted = run_command({"curl", "-sS", "--cacert", ca.string(), server.url("/secure")});
  ASSERT_EQ(trusted.exit_code, 0) << trusted.err;
  EXPECT_EQ(trusted.out, "secret");
  // Connects to the same loopback address under the name localhost, so the certificate has to be
  // valid for the name as well as for the address used above.
  CommandResult by_name = run_command({"curl", "-sS", "--cacert", ca.string(), "--resolve",
                                       "localhost:" + std::to_string(server.port()) + ":127.0.0.1",
                                       "https://localhost:" + std::to_string(server.port()) + "/secure"});
  EXPECT_EQ(by_name.out, "secret") << by_name.err;
  // The refused client broke off in the handshake and sent no request, so just the two successful
  // runs count.
  EXPECT_EQ(server.request_count(), 2u);

  // A client that gives up mid-stream leaves the server (and this process) intact.
  server.route("GET", "/slow", Response::streamed(split_every(std::string(64, 's'), 8, 100ms)));
  CommandResult gave_up = run_command({"curl", "-sS", "-k", "-m", "0.3", server.url("/slow")});
  EXPECT_EQ(gave_up.exit_code, 28) << gave_up.err;  // time-out
  EXPECT_TRUE(server.wait_for_abandoned(1, 5s));
  EXPECT_EQ(run_command({"curl", "-sS", "-k", server.url("/secure")}).out, "secret");
}

}  // namespace
}  // namespace nyx::testing
