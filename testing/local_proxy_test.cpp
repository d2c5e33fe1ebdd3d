/*
 * Fetches from a local HttpServer through a LocalProxy with curl, so that forwarding, tunnelling
 * and shutdown are checked over real sockets. Each test builds its own server and proxy and judges
 * the outcome by curl's exit code; the first two also look at what the server recorded.
 */
#include "testing/local_proxy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/command.hpp"
#include "testing/http_server.hpp"

namespace nyx::testing {
namespace {

using ::testing::HasSubstr;

TEST(LocalProxyTest, ForwardsThroughTheProxy) {
  HttpServer server;
  server.route("GET", "/via", Response::text(200, "proxied"));
  LocalProxy proxy;
  CommandResult r = run_command({"curl", "-sS", "--noproxy", "", "-x", proxy.url(), server.url("/via")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "proxied");
  // Guards the index below and shows that curl's request reached the server once.
  ASSERT_EQ(server.request_count(), 1u);
  // tinyproxy marks what it forwarded.
  EXPECT_THAT(server.requests()[0].header("Via").value_or(""), HasSubstr("tinyproxy"));
}

TEST(LocalProxyTest, TunnelsConnectAndRequiresCredentialsWhenAsked) {
  HttpServer server(HttpServer::Options{.tls = true});
  server.route("GET", "/t", Response::text(200, "tunnelled"));
  LocalProxy proxy(LocalProxy::Options{.basic_auth = std::pair{std::string("u"), std::string("p")}});
  // For an https URL curl first asks the proxy for a CONNECT tunnel, so a refusal there gives a
  // failing exit code; a plain request would exit 0 with the error page as output.
  CommandResult denied =
      run_command({"curl", "-sS", "-k", "--noproxy", "", "-x", proxy.url(), server.url("/t")});
  EXPECT_NE(denied.exit_code, 0);
  CommandResult ok =
      run_command({"curl", "-sS", "-k", "--noproxy", "", "-x", proxy.url(), "-U", "u:p", server.url("/t")});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(ok.out, "tunnelled");
  // Through a tunnel the server sees no proxy header, only the bytes.
  EXPECT_EQ(server.requests().back().header("Via"), std::nullopt);
}

TEST(LocalProxyTest, StopsItsProcessOnDestruction) {
  std::uint16_t port;
  {
    LocalProxy proxy;
    port = proxy.port();
  }
  HttpServer server;
  CommandResult r =
      run_command({"curl", "-sS", "--noproxy", "", "-x", "http://127.0.0.1:" + std::to_string(port),
                   "--connect-timeout", "2", server.url("/")});
  EXPECT_EQ(r.exit_code, 7) << r.err;  // could not connect
}

}  // namespace
}  // namespace nyx::testing
