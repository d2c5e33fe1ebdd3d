#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/writer.hpp"
#include "core/llm/http/base_url.hpp"
#include "core/llm/http/build_http_client.hpp"
#include "core/llm/http/metrics.hpp"
#include "core/llm/http/response_text.hpp"
#include "core/llm/http/standard_http_client.hpp"
#include "core/retry/transient.hpp"
#include "testing/free_port.hpp"
#include "testing/gate.hpp"
#include "testing/http_server.hpp"
#include "testing/local_proxy.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::llm::http {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using testing::Response;

// A piece of a streamed body.
testing::Chunk piece(std::string_view data) {
  testing::Chunk c;
  c.data = std::string(data);
  return c;
}

// A point where a streamed body stops until `gate` opens.
testing::Chunk held_by(std::shared_ptr<testing::Gate> gate) {
  testing::Chunk c;
  c.hold = std::move(gate);
  return c;
}

using testing::ScopedEnv;

TEST(BaseUrlTest, DropsTrailingSlashesAndV1Segments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://h/v1/", "https://h"},
      {"https://h/v1", "https://h"},
      {"https://h/v1/v1", "https://h"},
      {"https://h/api/v1", "https://h/api"},
      {"https://h/v2/", "https://h/v2"},
      {"https://h/v10", "https://h/v10"},
      {"https://h/", "https://h"},
      {"https://h///", "https://h"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_base_url(in), out) << in;
}

TEST(ProxyEnvTest, LowerCaseFirstAndHttpsFallsBackToHttp) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    std::optional<std::string> http;
    std::optional<std::string> https;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, std::nullopt, std::nullopt},
      {"upper-case HTTP only", {{"HTTP_PROXY", "http://up:1"}}, "http://up:1", "http://up:1"},
      {"lower-case wins",
       {{"http_proxy", "http://low:1"}, {"HTTP_PROXY", "http://up:1"}},
       "http://low:1",
       "http://low:1"},
      {"blank lower-case falls through",
       {{"http_proxy", "  "}, {"HTTP_PROXY", "http://up:1"}},
       "http://up:1",
       "http://up:1"},
      {"values are trimmed", {{"https_proxy", " http://s:2 \n"}}, std::nullopt, "http://s:2"},
      {"https of its own",
       {{"HTTP_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "http://a:1",
       "http://b:2"},
      {"no all_proxy or no_proxy",
       {{"ALL_PROXY", "http://all:3"}, {"all_proxy", "http://all:3"}},
       std::nullopt,
       std::nullopt},
      {"not UTF-8",
       {{"http_proxy", "http://\xff:1"}, {"HTTP_PROXY", "http://up:1"}},
       "http://up:1",
       "http://up:1"},
  };
  for (const auto& c : cases) {
    ScopedEnv clean(testing::no_proxy_variables());
    ScopedEnv env(c.env);
    const ExplicitProxyConfig config = ExplicitProxyConfig::from_env();
    EXPECT_EQ(config.http_proxy, c.http) << c.name;
    EXPECT_EQ(config.https_proxy, c.https) << c.name;
  }
}

TEST(ProxyEnvTest, InvalidProxyUrlIsRefusedWithItsCredentialsHidden) {
  ScopedEnv clean(testing::no_proxy_variables());
  {
    ScopedEnv env{{"http_proxy", "http://alice:hunter2@proxy.local:99999"}};
    try {
      build_http_client(std::nullopt, std::nullopt);
      FAIL() << "an invalid proxy URL was accepted";
    } catch (const nyx::Error& e) {
      const std::string text = e.what();
      EXPECT_TRUE(text.starts_with("Invalid HTTP proxy URL: http://***@proxy.local:99999")) << text;
      EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
      EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    }
    try {
      default_http_client();
      FAIL() << "an invalid proxy URL was accepted";
    } catch (const nyx::Error& e) {
      EXPECT_TRUE(
          std::string(e.what()).starts_with("failed to build default HTTP client: Invalid HTTP proxy URL"))
          << e.what();
    }
  }
  ScopedEnv env{{"HTTP_PROXY", "http://ok.local:3128"}, {"HTTPS_PROXY", "ftp://bob:pw@x:1"}};
  try {
    build_http_client(std::nullopt, std::nullopt);
    FAIL() << "an invalid proxy URL was accepted";
  } catch (const nyx::Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Invalid HTTPS proxy URL: ")) << e.what();
    EXPECT_EQ(std::string(e.what()).find("pw@"), std::string::npos) << e.what();
  }
}

TEST(ResponseTextTest, DecodesTheDeclaredCharset) {
  EXPECT_EQ(decode_body_text("caf\xE9", "text/plain; charset=ISO-8859-1"), "caf\xC3\xA9");
  EXPECT_EQ(decode_body_text("caf\xE9", "text/plain; Charset=\"latin1\""), "caf\xC3\xA9");
  EXPECT_EQ(decode_body_text("caf\xE9", std::nullopt), "caf\xEF\xBF\xBD");
  EXPECT_EQ(decode_body_text("\xEF\xBB\xBF{}", "application/json"), "{}");
  EXPECT_EQ(decode_body_text("ok\xFF", "application/json; charset=no-such-charset"), "ok\xEF\xBF\xBD");
}

// Exchanges with a local server.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = std::make_shared<StandardHttpClient>(build_http_client(timeout_, std::nullopt));
  }
  void TearDown() override { clear_http_metrics_callback(); }

  template <class T>
  T run(asio::awaitable<T> work) {
    return rt_.block_on(std::move(work));
  }

  static RequestBody body(std::string_view text = R"({"q":1})") { return RequestBody(json::parse(text)); }

  void record_metrics() {
    auto records = std::make_shared<std::vector<HttpMetricsRecord>>();
    auto mu = std::make_shared<std::mutex>();
    set_http_metrics_callback([records, mu](HttpMetricsRecord r) {
      std::lock_guard lock(*mu);
      records->push_back(std::move(r));
    });
    metrics_ = records;
  }

  // Reads a streamed body to its end; a failure is given back as text.
  static asio::awaitable<std::pair<std::string, std::string>> drain(StreamingHttpResponse response) {
    std::string all;
    try {
      while (auto chunk = co_await response.stream.next()) all += *chunk;
    } catch (const std::exception& e) {
      co_return std::make_pair(all, std::string(e.what()));
    }
    co_return std::make_pair(all, std::string());
  }

  ScopedEnv env_{testing::no_proxy_variables()};
  std::optional<std::chrono::milliseconds> timeout_;
  async::Runtime rt_{{.worker_threads = 2}};
  testing::HttpServer server_;
  std::shared_ptr<HttpClient> client_;
  std::shared_ptr<std::vector<HttpMetricsRecord>> metrics_;
};

TEST_F(TransportTest, ErrorStatusesAreAnswersNotFailures) {
  server_.route("POST", "/chat", Response::json(429, R"({"error":"slow down"})"));
  const HttpResponse r = run(client_->post(server_.url("/chat"), {}, body(), {}));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, R"({"error":"slow down"})");
}

TEST_F(TransportTest, RequestCarriesJsonBodyAndHeadersInOrder) {
  auto defaults = net::HttpHeaders{{"x-default", "d"}, {"x-both", "default"}};
  client_ = std::make_shared<StandardHttpClient>(build_http_client(std::nullopt, defaults));
  server_.route("POST", "/chat", Response::json(200, "{}"));
  run(client_->post(server_.url("/chat"), {{"x-both", "mine"}, {"x-twice", "1"}, {"x-twice", "2"}},
                    body(R"({"b": [1, 2], "a": "x"})"), {}));
  run(client_->post(server_.url("/chat"), {{"Content-Type", "application/vnd.test+json"}}, body(), {}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, R"({"a":"x","b":[1,2]})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("x-both"), "mine");
  EXPECT_EQ(requests[0].header("x-default"), "d");
  std::vector<std::string> twice;
  for (const auto& [name, value] : requests[0].headers) {
    if (name == "x-twice") twice.push_back(value);
  }
  EXPECT_EQ(twice, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(requests[1].header("content-type"), "application/vnd.test+json");
}

TEST_F(TransportTest, StreamingErrorStatusCarriesRetryAfterAndBody) {
  server_.route_sequence("POST", "/chat",
                         {Response::json(503, R"({"error":"busy"})").header("Retry-After", "7"),
                          Response::json(429, "{}").header("Retry-After", "7\xC3\xA9"),
                          Response::json(429, "{}").header("Retry-After", "Fri,\t31 Dec")});
  StreamingHttpResponse r = run(client_->post_streaming(server_.url("/chat"), {}, body(), {}));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.retry_after, "7");
  EXPECT_EQ(r.error_body, R"({"error":"busy"})");
  EXPECT_EQ(run(drain(std::move(r))), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(run(client_->post_streaming(server_.url("/chat"), {}, body(), {})).retry_after, std::nullopt);
  EXPECT_EQ(run(client_->post_streaming(server_.url("/chat"), {}, body(), {})).retry_after, "Fri,\t31 Dec");
}

TEST_F(TransportTest, StreamedBodyArrivesAsItIsSent) {
  auto gate = testing::Gate::make();
  server_.route("POST", "/chat",
                Response::streamed({piece("first"), held_by(gate), piece("second")}, "text/event-stream"));
  auto work = [&]() -> asio::awaitable<std::string> {
    HeaderList headers;
    StreamingHttpResponse r = co_await client_->post_streaming(server_.url("/chat"), headers, body(), {});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.error_body.empty());
    auto first = co_await r.stream.next();  // before the gate opens
    // A read holds the stream's state: the stream may move while it waits.
    auto next = r.stream.next();
    ByteStream moved = std::move(r.stream);
    gate->release();
    auto second = co_await std::move(next);
    EXPECT_TRUE(second && !second->empty());
    std::string rest = second.value_or("");
    while (auto chunk = co_await moved.next()) rest += *chunk;
    co_return first.value_or("") + "|" + rest;
  };
  EXPECT_EQ(run(work()), "first|second");
}

TEST_F(TransportTest, BodyCutMidwayIsAStreamErrorOfTransientKind) {
  Response cut = Response::streamed({piece("data: {\"a\":"), piece("1}\n\n")}, "text/event-stream");
  cut.cut_after = 8;
  server_.route("POST", "/chat", cut);
  const auto [data, error] = run(drain(run(client_->post_streaming(server_.url("/chat"), {}, body(), {}))));
  EXPECT_EQ(data, "data: {\"");
  EXPECT_TRUE(error.starts_with("Stream error: ")) << error;
  EXPECT_TRUE(retry::is_transient_error(error)) << error;
}

TEST_F(TransportTest, CancellationBeforeTheAnswerRecordsNothing) {
  auto gate = testing::Gate::make();
  Response held = Response::json(200, "{}");
  held.hold = gate;
  server_.route("POST", "/chat", held);
  record_metrics();
  for (bool streaming : {false, true}) {
    async::CancellationToken cancel;
    auto work = [&]() -> asio::awaitable<std::string> {
      HeaderList headers;
      try {
        if (streaming) {
          co_await client_->post_streaming(server_.url("/chat"), headers, body(), cancel);
        } else {
          co_await client_->post(server_.url("/chat"), headers, body(), cancel);
        }
      } catch (const std::exception& e) {
        co_return e.what();
      }
      co_return "no error";
    };
    auto handle = rt_.spawn(work());
    ASSERT_TRUE(server_.wait_for_requests(streaming ? 2 : 1, 10s));
    cancel.cancel();
    EXPECT_EQ(rt_.block_on(handle.join()),
              streaming ? "HTTP streaming request cancelled" : "HTTP request cancelled");
  }
  EXPECT_TRUE(server_.wait_for_abandoned(2, 10s));
  gate->release();
  EXPECT_TRUE(metrics_->empty());
}

TEST_F(TransportTest, MetricsOfBothOperations) {
  server_.route("POST", "/chat", Response::json(200, std::string(3000, 'x')));
  record_metrics();
  json::Value big = json::Value::object();
  big["text"] = std::string(1000, 'y');
  const RequestBody big_body(big);
  run(client_->post(server_.url("/chat"), {}, big_body, {}));
  run(drain(run(client_->post_streaming(server_.url("/chat"), {}, big_body, {}))));
  ASSERT_EQ(metrics_->size(), 2u);
  const HttpMetricsRecord& whole = (*metrics_)[0];
  EXPECT_EQ(whole.url, server_.url("/chat"));
  EXPECT_EQ(whole.method, "POST");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.request_bytes, json::to_string(big).size());
  EXPECT_EQ(whole.response_bytes, 3000u);
  EXPECT_FALSE(whole.streaming);
  EXPECT_GT(whole.duration_ms, 0.0);
  const HttpMetricsRecord& streamed = (*metrics_)[1];
  EXPECT_EQ(streamed.request_bytes, whole.request_bytes);
  EXPECT_EQ(streamed.response_bytes, 0u);
  EXPECT_TRUE(streamed.streaming);
}

TEST_F(TransportTest, HeaderInjectionIsRefusedBeforeSending) {
  server_.route("POST", "/chat", Response::json(200, "{}"));
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"x-session", "s1\r\nX-Injected: 1"},
                                                        {"x-session", "s1\nX"},
                                                        {"bad name", "v"},
                                                        {"x\r\ny", "v"}}) {
    try {
      run(client_->post(server_.url("/chat"), {{name, value}}, body(), {}));
      FAIL() << "header accepted: " << name;
    } catch (const nyx::Error& e) {
      const std::string text = e.what();
      EXPECT_TRUE(text.starts_with("Failed to send request to " + server_.url("/chat") + ": ")) << text;
      EXPECT_FALSE(retry::is_transient_error(text)) << text;
    }
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(TransportTest, NetworkFailuresAreWordedAsTransient) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/chat";
  for (bool streaming : {false, true}) {
    try {
      if (streaming) {
        run(client_->post_streaming(closed, {}, body(), {}));
      } else {
        run(client_->post(closed, {}, body(), {}));
      }
      FAIL() << "a closed port answered";
    } catch (const nyx::Error& e) {
      const std::string text = e.what();
      EXPECT_TRUE(text.starts_with(streaming ? "Failed to send streaming request to " + closed + ": "
                                             : "Failed to send request to " + closed + ": "))
          << text;
      EXPECT_NE(text.find("connection refused"), std::string::npos) << text;
      EXPECT_TRUE(retry::is_transient_error(e)) << text;
    }
  }
}

TEST_F(TransportTest, BodiesFromTheNetworkAreBounded) {
  // 100 MiB without the server holding it whole.
  testing::Chunk mebibyte = piece(std::string(std::size_t{1} << 20, 'x'));
  mebibyte.repeat = 100;
  server_.route("POST", "/huge", Response::streamed({mebibyte}, "application/json"));
  try {
    run(client_->post(server_.url("/huge"), {}, body(), {}));
    FAIL() << "a 100 MiB body was accepted";
  } catch (const nyx::Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "response body too large for url (" + server_.url("/huge") + "): more than 67108864 bytes");
    EXPECT_FALSE(retry::is_transient_error(e));
  }
  // The client stopped reading at the limit.
  EXPECT_TRUE(server_.wait_for_abandoned(1, 10s));

  // An error answer keeps its first 64 KiB, whole or streamed.
  testing::Chunk kibibyte = piece(std::string(1024, 'e'));
  kibibyte.repeat = 1024;
  Response error = Response::streamed({kibibyte}, "application/json");
  error.status = 500;
  server_.route("POST", "/error", error);
  const std::string kept = std::string(64 * 1024, 'e') + " [truncated]";
  const HttpResponse whole = run(client_->post(server_.url("/error"), {}, body(), {}));
  EXPECT_EQ(whole.status, 500);
  EXPECT_EQ(whole.body, kept);
  const StreamingHttpResponse streamed = run(client_->post_streaming(server_.url("/error"), {}, body(), {}));
  EXPECT_EQ(streamed.status, 500);
  EXPECT_EQ(streamed.error_body, kept);
  // Exactly the limit is no cut.
  server_.route("POST", "/limit", Response::json(503, std::string(64 * 1024, 'l')));
  EXPECT_EQ(run(client_->post(server_.url("/limit"), {}, body(), {})).body, std::string(64 * 1024, 'l'));
}

class TimeoutTransportTest : public TransportTest {
 protected:
  TimeoutTransportTest() { timeout_ = 1500ms; }
};

TEST_F(TimeoutTransportTest, WholeRequestLimitCoversStreamedBodies) {
  auto gate = testing::Gate::make();
  server_.route_sequence("POST", "/chat",
                         {[&] {
                            Response held = Response::json(200, "{}");
                            held.hold = gate;
                            return held;
                          }(),
                          Response::streamed({piece("data: 1\n\n"), held_by(gate)}, "text/event-stream")});
  try {
    run(client_->post(server_.url("/chat"), {}, body(), {}));
    FAIL() << "no time-out";
  } catch (const nyx::Error& e) {
    EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    EXPECT_TRUE(retry::is_transient_error(e));
  }
  const auto [data, error] = run(drain(run(client_->post_streaming(server_.url("/chat"), {}, body(), {}))));
  EXPECT_EQ(data, "data: 1\n\n");
  EXPECT_NE(error.find("timed out"), std::string::npos) << error;
  gate->release();
}

// Proxies from the environment, through a real proxy.
class ProxyTest : public TransportTest {
 protected:
  // The proxy marks what it forwards.
  bool went_through_proxy(std::size_t request) const {
    return server_.requests().at(request).header("via").has_value();
  }
  testing::LocalProxy proxy_;
};

TEST_F(ProxyTest, UpperCaseHttpProxyIsUsedAndNoProxyIsIgnored) {
  server_.route("POST", "/chat", Response::json(200, "{}"));
  run(client_->post(server_.url("/chat"), {}, body(), {}));
  EXPECT_FALSE(went_through_proxy(0));

  ScopedEnv env{{"http_proxy", "  "},
                {"HTTP_PROXY", proxy_.url().c_str()},
                {"NO_PROXY", "127.0.0.1,localhost"},
                {"no_proxy", "*"}};
  auto proxied = default_http_client();
  EXPECT_EQ(run(proxied->post(server_.url("/chat"), {}, body(), {})).status, 200);
  EXPECT_TRUE(went_through_proxy(1));
  StreamingHttpResponse r = run(proxied->post_streaming(server_.url("/chat"), {}, body(), {}));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(went_through_proxy(2));
}

TEST_F(ProxyTest, HttpsFallsBackToTheHttpProxy) {
  testing::HttpServer tls_server(testing::HttpServer::Options{.tls = true});
  tls_server.route("POST", "/chat", Response::json(200, "{}"));
  ScopedEnv env{{"HTTP_PROXY", proxy_.url().c_str()}};
  auto proxied = default_http_client();
  // The tunnel goes through the proxy; the self-signed peer is then refused,
  // as TLS peers are always verified.
  try {
    run(proxied->post(tls_server.url("/chat"), {}, body(), {}));
    FAIL() << "an unverified TLS peer was accepted";
  } catch (const nyx::Error& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  EXPECT_NE(proxy_.log().find("CONNECT"), std::string::npos) << proxy_.log();
  EXPECT_EQ(tls_server.request_count(), 0u);
}

}  // namespace
}  // namespace nyx::llm::http
