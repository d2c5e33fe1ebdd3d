#include "core/tools/builtin/web_fetch_tool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/text/utf8.hpp"
#include "testing/command.hpp"
#include "testing/free_port.hpp"
#include "testing/gate.hpp"
#include "testing/http_server.hpp"
#include "testing/local_proxy.hpp"
#include "testing/scoped_env.hpp"
#include "testing/source_root.hpp"
#include "testing/temp_dir.hpp"
#include "web/ip_address.hpp"

namespace nyx::tools::builtin {
namespace {

using testing::Chunk;
using testing::Framing;
using testing::Response;

// Pages of the names "site.test" (which do not resolve) are served by a
// test server that the loopback proxy forwards every request to.
class WebFetchToolTest : public ::testing::Test {
 protected:
  WebFetchToolTest() : proxy_(testing::LocalProxy::Options{.upstream_port = server_.port()}) {}

  static std::string at(const std::string& path) { return "http://site.test" + path; }
  // The proxy forwards absolute-form targets with the port written out.
  void page(const std::string& path, Response response) {
    server_.route("GET", "http://site.test:80" + path, std::move(response));
  }
  static Response redirect(int status, std::string location) {
    return Response::text(status, "").header("Location", std::move(location));
  }

  ToolOutput fetch(json::Value arguments, std::optional<std::string> proxy_url = {}) {
    config::SearchConfig search;
    search.headless.emplace();
    search.headless->proxy_url = proxy_url ? *proxy_url : proxy_.url();
    ToolContext context = ToolContext().with_search_config(std::move(search));
    return rt_.block_on(WebFetchTool().execute(std::move(arguments), std::move(context)));
  }
  ToolOutput fetch_url_of(const std::string& path) { return fetch({{"url", at(path)}}); }

  testing::HttpServer server_;
  testing::LocalProxy proxy_;
  async::Runtime rt_{{.worker_threads = 2}};
};

TEST_F(WebFetchToolTest, PageComesBackAsMarkdownWithItsRange) {
  page("/page",
       Response::text(200, "<html><head><title>t</title></head><body><h1>Hello</h1><p>wide world</p></body>",
                      "text/html; charset=iso-8859-1"));
  const auto out = fetch({{"url", "http://user:pw@site.test/page?token=s#frag"}, {"max_chars", 500000}});
  ASSERT_TRUE(out.success) << out.content << " "
                           << (server_.requests().empty() ? "" : server_.requests().back().target);
  EXPECT_EQ(out.content, "# Hello\n\nwide world");
  const json::Value expected = {{"source_anchors", {"http://site.test/page"}},
                                {"document_kind", "html"},
                                {"content_type", "text/html"},
                                {"range",
                                 {{"offset", 0},
                                  {"requested_max_chars", 500000},
                                  {"applied_max_chars", 100000},
                                  {"returned_chars", 19},
                                  {"total_chars", 19},
                                  {"next_offset", nullptr},
                                  {"eof", true},
                                  {"limit_clamped", true}}}};
  EXPECT_EQ(out.metadata, expected);
  const auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target, "http://site.test:80/page");  // no credentials, secret or fragment
  EXPECT_EQ(requests.back().header("User-Agent"), "nyx-code/0.7");
}

TEST_F(WebFetchToolTest, RedirectsAndMetaRefreshAreFollowedHopByHop) {
  page("/r1", redirect(301, "/r2?sig=abc"));
  page("/r2", redirect(302, "/final"));
  page("/final", Response::text(200, "done"));
  auto out = fetch_url_of("/r1");
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_EQ(out.content, "done");
  EXPECT_EQ((*out.metadata)["source_anchors"],
            json::Value({"http://site.test/r1", "http://site.test/final"}));

  const testing::Handler query_only = [](const testing::RecordedRequest& r) {
    return r.target.ends_with("?page=2") ? Response::text(200, "second") : redirect(307, "/q?page=2");
  };
  server_.route("GET", "http://site.test:80/q", query_only);
  page("/m", Response::text(200, "<meta http-equiv=\"refresh\" content=\"0; url='/q'\">", "text/html"));
  out = fetch_url_of("/m");
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_EQ(out.content, "second");
  EXPECT_EQ((*out.metadata)["source_anchors"], json::Value({"http://site.test/m", "http://site.test/q"}));

  // Ten redirects are followed, the eleventh is refused.
  for (int i = 0; i < 11; ++i) page("/c/" + std::to_string(i), redirect(302, "/c/" + std::to_string(i + 1)));
  page("/c/11", Response::text(200, "end of chain"));
  EXPECT_EQ(fetch_url_of("/c/1").content, "end of chain");
  out = fetch_url_of("/c/0");
  EXPECT_FALSE(out.success);
  EXPECT_EQ(out.content, "Too many redirects while fetching URL (max: 10)");

  page("/private", redirect(302, "http://10.0.0.1/x"));
  EXPECT_EQ(fetch_url_of("/private").content,
            "URL resolves to a non-public address and was blocked: 10.0.0.1");
  page("/nowhere", Response::text(302, ""));
  EXPECT_EQ(fetch_url_of("/nowhere").content, "HTTP 302 Found redirect is missing a Location header");
}

TEST_F(WebFetchToolTest, BodyLimitAndStatusFailures) {
  constexpr std::size_t kLimit = 5242880;
  const auto body_of = [](std::size_t n, Framing framing) {
    Response r =
        Response::streamed({Chunk{.data = std::string(1024, 'x'), .repeat = n / 1024}}, "text/plain");
    if (n % 1024) r.chunks.push_back(Chunk{.data = std::string(n % 1024, 'y')});
    r.framing = framing;
    return r;
  };
  // Held before its first byte: only the declared length can refuse it.
  auto held = testing::Gate::make();
  Response declared = body_of(kLimit + 1, Framing::ContentLength);
  declared.chunks.insert(declared.chunks.begin(), Chunk{.hold = held});
  page("/declared", declared);
  page("/streamed", body_of(kLimit + 1, Framing::Chunked));
  page("/exact", body_of(kLimit, Framing::Chunked));
  EXPECT_EQ(fetch({{"url", at("/declared")}, {"timeout", 10}}).content,
            "Response too large (max: 5242880 bytes)");
  held->release();
  EXPECT_EQ(fetch_url_of("/streamed").content, "Response too large (max: 5242880 bytes)");
  const auto exact = fetch({{"url", at("/exact")}, {"max_chars", 10}});
  ASSERT_TRUE(exact.success) << exact.content;
  EXPECT_EQ((*exact.metadata)["range"]["total_chars"], kLimit);

  page("/limited", Response::text(429, "slow down"));
  auto out = fetch_url_of("/limited");
  EXPECT_EQ(out.content, "HTTP 429 Too Many Requests for URL: http://site.test/limited");
  EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::RateLimited{}));
  page("/busy", Response::text(503, "later"));
  out = fetch_url_of("/busy");
  EXPECT_EQ(out.content, "HTTP 503 Service Unavailable for URL: http://site.test/busy");
  EXPECT_EQ(out.error_kind, std::nullopt);
}

TEST_F(WebFetchToolTest, PdfComesBackAsText) {
  testing::TempDir dir("nyx-pdf");
  const std::string script = R"js(
    const { PDFDocument } = require(process.argv[1] + '/node_modules/pdf-lib');
    (async () => {
      const text = await PDFDocument.create();
      text.addPage().drawText('Quarterly numbers went up');
      const image = await PDFDocument.create();
      image.addPage().drawRectangle({ x: 10, y: 10, width: 100, height: 100 });
      const fs = require('fs');
      fs.writeFileSync(process.argv[2] + '/text.pdf', await text.save());
      fs.writeFileSync(process.argv[2] + '/image.pdf', await image.save());
    })();)js";
  const auto made =
      testing::run_command({"node", "-e", script, testing::source_root().string(), dir.path().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const auto read = [&](const char* name) {
    return testing::run_command({"cat", (dir.path() / name).string()}).out;
  };
  page("/doc", Response::text(200, read("text.pdf"), "application/octet-stream"));
  page("/scan", Response::text(200, read("image.pdf"), "application/pdf"));
  page("/broken", Response::text(200, "%PDF-1.7 not really", "application/pdf"));
  auto out = fetch_url_of("/doc");
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_NE(out.content.find("Quarterly numbers went up"), std::string::npos) << out.content;
  EXPECT_EQ((*out.metadata)["document_kind"], "pdf");
  EXPECT_EQ(fetch_url_of("/scan").content,
            "PDF contains no extractable text; it may be image-only or scanned");
  EXPECT_TRUE(fetch_url_of("/broken").content.starts_with("Could not parse or extract text from PDF: "));
}

TEST_F(WebFetchToolTest, ArgumentsAndPaging) {
  const std::vector<std::pair<json::Value, std::string>> refused = {
      {{{"url", 5}}, "url parameter is required"},
      {{{"url", "notaurl"}}, "URL must start with http:// or https:// and be valid"},
      {{{"url", "ftp://site.test/"}}, "URL must start with http:// or https://"},
      {{{"url", "http://localhost./"}}, "URL host is not publicly routable"},
      {{{"url", at("/")}, {"offset", -1}}, "offset must be a non-negative integer"},
      {{{"url", at("/")}, {"offset", nullptr}}, "offset must be a non-negative integer"},
      {{{"url", at("/")}, {"offset", 1.5}}, "offset must be a non-negative integer"},
      {{{"url", at("/")}, {"max_chars", 0}}, "max_chars must be a positive integer"},
  };
  for (const auto& [args, text] : refused) {
    SCOPED_TRACE(args.dump());
    const auto out = fetch(args);
    EXPECT_FALSE(out.success);
    EXPECT_EQ(out.content, text);
  }
  EXPECT_EQ(fetch({{"url", at("/")}, {"max_chars", 0}}).error_kind,
            ToolErrorKind(ToolErrorKind::InvalidArgument{"max_chars must be a positive integer"}));

  // 120,000 characters of two bytes each: counts are characters, not bytes.
  std::string body;
  for (int i = 0; i < 120000; ++i) body += "\xC3\xA9";
  page("/long", Response::text(200, body));
  auto out = fetch({{"url", at("/long")}, {"timeout", "30"}});
  ASSERT_TRUE(out.success) << out.content;
  EXPECT_EQ(out.content.substr(100000),
            "\n\n... (more fetched content available; continue with offset=50000)\n");
  EXPECT_EQ((*out.metadata)["range"]["next_offset"], 50000);
  EXPECT_EQ((*out.metadata)["range"]["eof"], false);
  out = fetch({{"url", at("/long")}, {"offset", 100000}});
  EXPECT_EQ(text::char_count(out.content), 20000u);
  EXPECT_EQ((*out.metadata)["range"]["next_offset"], nullptr);
  EXPECT_EQ(fetch({{"url", at("/long")}, {"offset", 120000}}).content, "");
  out = fetch({{"url", at("/long")}, {"offset", 120001}});
  EXPECT_EQ(out.content, "offset 120001 exceeds converted content length 120000");
  EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::InvalidArgument{out.content}));
}

TEST_F(WebFetchToolTest, TimeOutAndBadProxy) {
  auto gate = testing::Gate::make();
  Response held = Response::text(200, "late");
  held.hold = gate;
  page("/held", held);
  const auto out = fetch({{"url", at("/held")}, {"timeout", 1}});
  gate->release();
  EXPECT_EQ(out.content, "Web fetch timed out after 1 seconds");
  EXPECT_EQ(out.error_kind, ToolErrorKind(ToolErrorKind::Timeout{"web_fetch", 1000}));

  // A configured proxy is used as it is, even empty; its password never shows.
  const auto empty = fetch({{"url", at("/x")}}, "");
  EXPECT_TRUE(empty.content.starts_with("Invalid configured web proxy URL: ")) << empty.content;
  const auto bad = fetch({{"url", at("/x")}}, "ftp://agent:s3cret@127.0.0.1:1");
  EXPECT_TRUE(bad.content.starts_with("Invalid configured web proxy URL: ")) << bad.content;
  EXPECT_EQ(bad.content.find("s3cret"), std::string::npos) << bad.content;
}

Response redirect_to(std::string location) {
  return Response::text(302, "").header("Location", std::move(location));
}

// The configured proxy comes first, then the environment's; a proxy written
// without a scheme is an http proxy.
TEST_F(WebFetchToolTest, ProxyChoice) {
  page("/ok", Response::text(200, "via proxy"));
  const std::string bare = "127.0.0.1:" + std::to_string(proxy_.port());
  EXPECT_EQ(fetch({{"url", at("/ok")}}, bare).content, "via proxy");

  const std::string dead = "http://127.0.0.1:" + std::to_string(testing::free_port());
  testing::ScopedEnv env{{"HTTPS_PROXY", nullptr},
                         {"https_proxy", nullptr},
                         {"HTTP_PROXY", proxy_.url().c_str()},
                         {"http_proxy", dead.c_str()}};
  const auto from_env = rt_.block_on(WebFetchTool().execute({{"url", at("/ok")}}, ToolContext()));
  EXPECT_EQ(from_env.content, "via proxy");
  // The configured one wins over the environment's.
  EXPECT_TRUE(
      fetch({{"url", at("/ok")}}, dead).content.starts_with("Failed to fetch URL http://site.test/ok: "));
}

// Without a proxy every hop connects only to the addresses its target was
// checked with; the seam pins the name to the test server.
TEST(WebFetchDirectTest, DirectHopsUsePinnedAddresses) {
  testing::HttpServer server;
  server.route("GET", "/pinned", Response::text(200, "direct"));
  server.route("GET", "/hop", redirect_to("/pinned"));
  async::Runtime rt({.worker_threads = 2});
  std::vector<std::string> resolved;
  const FetchTargetResolver pin =
      [&](web::Url url) -> boost::asio::awaitable<std::variant<web::ResolvedTarget, std::string>> {
    resolved.push_back(url.serialize());
    if (*url.host == "blocked.test")
      co_return std::string("URL host blocked.test resolves to a non-public address");
    web::ResolvedTarget target{
        *url.host, {{*web::IpAddress::parse("127.0.0.1"), *url.port_or_default()}}, false};
    co_return target;
  };
  const auto fetch = [&](const std::string& text) {
    auto url = std::get<0>(web::Url::parse(text));
    return rt.block_on(fetch_url(url, "markdown", true, std::nullopt, pin));
  };
  const std::string base = "http://pinned.test:" + std::to_string(server.port());
  auto page = fetch(base + "/hop");
  ASSERT_EQ(page.index(), 0u) << std::get<1>(page);
  EXPECT_EQ(std::get<0>(page).content, "direct");
  EXPECT_EQ(std::get<0>(page).final_url, base + "/pinned");
  EXPECT_EQ(resolved, (std::vector<std::string>{base + "/hop", base + "/pinned"}));
  EXPECT_EQ(server.requests().back().header("Host"), "pinned.test:" + std::to_string(server.port()));

  auto refused = fetch("http://blocked.test/");
  ASSERT_EQ(refused.index(), 1u);
  EXPECT_EQ(std::get<1>(refused), "URL host blocked.test resolves to a non-public address");
}

}  // namespace
}  // namespace nyx::tools::builtin
