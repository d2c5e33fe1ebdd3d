/*
 * Drives the client-credentials exchange against a local HTTP server, checking the form body that
 * goes out, the token that comes back and the error texts. Each test blocks on the coroutine with
 * its own runtime. The server logs requests in arrival order and the assertions index that log, so
 * adding or moving an exchange shifts the indices after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "async/runtime.hpp"
#include "core/mcp/oauth_token.hpp"
#include "testing/error_of.hpp"
#include "testing/http_server.hpp"
#include "testing/local_proxy.hpp"
#include "testing/scoped_env.hpp"

namespace nyx::mcp {
namespace {

using testing::HttpServer;
using testing::Response;

// Secret and scopes stay at their defaults, and the space in the id makes percent-encoding visible
// in the body.
OAuthConfig oauth(std::string token_url) {
  OAuthConfig c;
  c.token_url = std::move(token_url);
  c.client_id = "id 1";
  return c;
}

TEST(McpOAuth, ClientCredentialsExchange) {
  async::Runtime rt;
  HttpServer server(HttpServer::Options{});
  server.route("POST", "/token", Response::json(200, R"({"access_token":"tok","token_type":"Bearer"})"));
  server.route("POST", "/denied", Response::text(401, "bad client"));
  server.route("POST", "/partial", Response::json(200, R"({"access_token":"tok"})"));

  EXPECT_EQ(rt.block_on(exchange_client_credentials(oauth(server.url("/token")), 10)), "tok");
  auto sent = server.requests().at(0);
  // Unset fields are still sent, with empty values, and a space becomes "%20" rather than "+".
  EXPECT_EQ(sent.body, "grant_type=client_credentials&client_id=id%201&client_secret=&scope=");
  auto scoped = oauth(server.url("/token"));
  scoped.scopes = {"a", "b"};
  scoped.client_secret = "s&t";
  rt.block_on(exchange_client_credentials(scoped, 10));
  // Scopes are joined by a space and then encoded, so {"a", "b"} gives "a%20b"; the secret's "&"
  // becomes "%26" and cannot start a new field.
  EXPECT_EQ(server.requests().at(1).body,
            "grant_type=client_credentials&client_id=id%201&client_secret=s%26t&scope=a%20b");

  EXPECT_EQ(
      testing::error_of(rt, exchange_client_credentials(oauth(server.url("/denied")), 10)),
      "OAuth token exchange failed at " + server.url("/denied") + " (HTTP 401 Unauthorized): bad client");
  // The reply lacks "token_type", which is enough to fail parsing. Searching from position 0
  // matches only a prefix, leaving the parser's own wording free.
  EXPECT_EQ(testing::error_of(rt, exchange_client_credentials(oauth(server.url("/partial")), 10))
                .rfind("Failed to parse OAuth token response", 0),
            0u);
  // The secret would travel in the clear; the query is never shown.
  EXPECT_EQ(testing::error_of(rt, exchange_client_credentials(oauth("http://auth.example/token?k=v"), 10)),
            "OAuth token URL must use https: http://auth.example/token?k=***");
}

// Plain http only to this machine, judged by the host the URL really names.
TEST(McpOAuth, PlainHttpOnlyToLoopbackHosts) {
  async::Runtime rt;
  struct Case {
    std::string url;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.attacker.invalid/token", false},
      {"http://127.0.0.1.attacker.invalid/token", false},
      {"http://localhost.attacker.invalid/token", false},
      {"http://127.0.0.1@attacker.invalid/token", false},
      {"http://localhost:1/token", true},
      {"http://127.0.0.2:1/token", true},
      {"http://[::1]:1/token", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto error = testing::error_of(rt, exchange_client_credentials(oauth(c.url), 10));
    if (c.allowed) {
      // Allowed URLs fail too, but only at the request itself, which shows that they passed the
      // scheme check.
      EXPECT_EQ(error.rfind("OAuth token request to " + c.url + " failed", 0), 0u) << error;
    } else {
      EXPECT_EQ(error.rfind("OAuth token URL must use https: ", 0), 0u) << error;
    }
  }
}

TEST(McpOAuth, ExchangeUsesTheSharedClientSettings) {
  async::Runtime rt;
  HttpServer server(HttpServer::Options{});
  server.route("POST", "/token", Response::json(200, R"({"access_token":"tok","token_type":"Bearer"})"));
  // A time-out too large to represent means none.
  EXPECT_EQ(rt.block_on(exchange_client_credentials(oauth(server.url("/token")), UINT64_MAX)), "tok");
  EXPECT_FALSE(server.requests().at(0).header("via"));
  // The environment's proxy is taken.
  testing::LocalProxy proxy;
  // Set only after the direct exchange, so the second one must pick up the environment as it then
  // stands.
  testing::ScopedEnv env{{"http_proxy", proxy.url().c_str()}};
  EXPECT_EQ(rt.block_on(exchange_client_credentials(oauth(server.url("/token")), 10)), "tok");
  EXPECT_TRUE(server.requests().at(1).header("via"));
}

}  // namespace
}  // namespace nyx::mcp
